// Live session state in the real window, with real shells and the fake Claude: a command that runs
// shows "working" on its block and tab and goes back to idle; a permission request shows "waiting"
// on block, tab and Home's live card; the waiting button brings the request into view from the
// chat's tab; Allow on Home's card answers it; the start box starts a chat with the typed text; and a
// small window keeps every block reachable through the tab strip's "+n" and the header's layout
// menu. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { removeHome, tid, waitFor } from "../lib/app.js";
import { chatHook, startWithFakeClaude } from "../lib/chat.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-live-"));
const project = path.join(home, "projects", "demo");
let app;
let workspace;
let chatId;
let term;
let hook;

const attr = (css, name) => app.script(`return document.querySelector(arguments[0])?.getAttribute(arguments[1]) ?? null`, css, name);
const blockState = (id) => attr(tid("block", `[data-session-id="${id}"]`), "data-state");
const tabState = () => attr(tid("workspace-tab", `[data-workspace-id="${workspace}"]`), "data-state");
const model = (id) => hook("model", id);
const asks = async (id) => (await model(id)).asks.length;

async function stateIs(read, want, what) {
  await waitFor(async () => (await read()) === want, `${what} to read ${want}`);
}

async function openStage() {
  await page.openWorkspace(app, workspace);
  await app.element(tid("stage", `[data-workspace-id="${workspace}"]`));
}

// A new session from the stage's "New session" menu (the row with that test id); answers its id.
async function newBlock(row) {
  const before = await app.script("return [...document.querySelectorAll('[data-testid=block]')].map((b) => b.dataset.sessionId)");
  await app.click(tid("stage-new-session"));
  await app.click(tid(row));
  return waitFor(
    () => app.script("return [...document.querySelectorAll('[data-testid=block]')].map((b) => b.dataset.sessionId).find((x) => !arguments[0].includes(x)) ?? null", before),
    `a new block from ${row}`,
  );
}

async function newTerminal() {
  const id = await newBlock("menu-new-terminal");
  await waitFor(async () => ((await page.terminalText(app, id)) ?? "").trim() !== "", "the shell's prompt");
  return id;
}

async function newChat() {
  const id = await newBlock("menu-new-chat");
  await waitFor(async () => ["ready", "working"].includes((await model(id)).phase), "the agent to start");
  return id;
}

async function sendToChat(id, text) {
  await hook("send", id, text);
}

before(async () => {
  ({ app, workspace } = await startWithFakeClaude({ home, project, name: "demo", env: { FAKE_AGENT_ASK_TOOL: "1" } }));
  hook = chatHook(app);
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a running command shows working on its block and tab, then idle again", async () => {
  await openStage();
  term = await newTerminal();
  assert.equal(await blockState(term), "idle");
  await page.typeInto(app, term, "read -r answer\n");
  await stateIs(() => blockState(term), "working", "the block");
  await stateIs(tabState, "working", "the workspace tab");
  assert.match(await attr(tid("workspace-tab", `[data-workspace-id="${workspace}"]`), "data-tip"), /^demo — Working {2}/);
  assert.equal(await app.script(`return document.querySelector('[data-testid=block][data-session-id="${term}"] [data-testid=state-mark]')?.dataset.state`), "working");
  // The marks blink on the page's one beat: the root is marked dim for the last part of each beat
  // and every mark dims with it (two frames a beat, whatever the number of marks), and the beat
  // stays put while the window is in the background.
  const marks = () =>
    app.script(`const found = [...document.querySelectorAll(".is-working .state-dot, .state-mark.is-working .state-mark-dot")];
      return {
        dim: document.documentElement.hasAttribute("data-beat-dim"),
        opacity: found.map((m) => getComputedStyle(m).opacity),
        endless: found.flatMap((m) => m.getAnimations()).filter((a) => a.effect?.getComputedTiming().iterations === Infinity).length };`);
  const seen = { lit: null, dim: null };
  await waitFor(async () => {
    const now = await marks();
    seen[now.dim ? "dim" : "lit"] = now;
    return seen.lit && seen.dim;
  }, "the marks to be lit and dimmed", 6_000, 100);
  assert.ok(seen.lit.opacity.length >= 2, `the block's and the tab's marks: ${JSON.stringify(seen)}`);
  assert.deepEqual([...new Set(seen.lit.opacity)], ["1"], JSON.stringify(seen));
  assert.deepEqual([...new Set(seen.dim.opacity)], ["0.45"], JSON.stringify(seen));
  assert.equal(seen.lit.endless + seen.dim.endless, 0, "no endless animation keeps the engine drawing");
  await app.script(`window.dispatchEvent(new Event("blur"))`);
  const away = (await marks()).dim;
  await new Promise((resolve) => setTimeout(resolve, 2_800));
  assert.equal((await marks()).dim, away, "the beat waits while the window is away");
  await app.script(`window.dispatchEvent(new Event("focus"))`);
  await page.typeInto(app, term, "yes\n");
  await stateIs(() => blockState(term), "idle", "the block");
  await stateIs(tabState, "idle", "the workspace tab");
});

// Output that scrolls the terminal must not keep the engine drawing: every frame recomposites the
// whole window under software GL. xterm.js fades its scrollbar in and out on each scroll; it
// shows only under the pointer, which is elsewhere here.
test("a terminal printing line after line runs no animation, and its scrollbar stays out of sight", async () => {
  const inTerm = `[data-testid="terminal-${term}"]`;
  await page.typeInto(app, term, "for i in $(seq 1 60); do echo line $i; sleep 0.05; done\n");
  const seen = await app.driver.executeAsyncScript(
    `const [inTerm, done] = arguments;
     const found = new Set();
     const started = performance.now();
     const look = () => {
       for (const a of document.getAnimations()) {
         const target = a.effect?.target;
         if (target?.closest?.(inTerm)) found.add(a.transitionProperty ?? a.animationName ?? "?");
       }
       const bar = document.querySelector(inTerm + " .xterm-scrollable-element > .scrollbar.vertical");
       if (bar && bar.getClientRects().length > 0) found.add("a scrollbar in the page");
       if (performance.now() - started < 3000) requestAnimationFrame(look);
       else done([...found]);
     };
     look();`,
    inTerm,
  );
  await page.terminalLine(app, term, "line 60");
  assert.deepEqual(seen, []);
  // Under the pointer the scrollbar is there to drag.
  await app.hover(`${inTerm} .xterm-screen`);
  await waitFor(
    () => app.script(`const bar = document.querySelector(arguments[0] + " .xterm-scrollable-element > .scrollbar.vertical"); return !!bar && bar.getClientRects().length > 0 && getComputedStyle(bar).visibility === "visible";`, inTerm),
    "the scrollbar under the pointer",
  );
  await app.hover(tid("workspace-tab", `[data-workspace-id="${workspace}"]`));
});

test("a permission request shows waiting on the block, the tab and Home's live card", async () => {
  chatId = await newChat();
  await page.typeInto(app, term, "read -r answer\n");
  await sendToChat(chatId, "list the files");
  await app.element(tid("chat-ask"));
  await stateIs(() => blockState(chatId), "waiting", "the chat block");
  await stateIs(tabState, "waiting", "the workspace tab");
  await stateIs(() => blockState(term), "working", "the terminal block");
  assert.match(await app.script(`return document.querySelector('[data-testid=block][data-session-id="${chatId}"] .quiet-block-title').innerText`), /Waiting/);
  assert.equal(await app.script("return document.querySelector('[data-testid=title-waiting]')?.innerText"), "1 waiting");
  await app.screenshot("live-stage-mixed-states");

  await app.click(tid("home-button"));
  await app.element(tid("home-live"));
  assert.equal(await app.script("return document.querySelector('[data-testid=home-summary]').innerText"), "1 agent working · 1 waiting on you");
  const cards = await app.script("return [...document.querySelectorAll('[data-testid=home-live-card]')].map((c) => [c.dataset.sessionId, c.dataset.state])");
  assert.deepEqual(cards, [[chatId, "waiting"], [term, "working"]]);
  assert.equal(await attr(tid("home-row", `[data-workspace-id="${workspace}"]`), "data-state"), "waiting");
  assert.match(await app.script("return document.querySelector('[data-testid=home-row-activity]').innerText"), /^Waiting — Run echo hi/);
  await app.screenshot("live-home-agents");
});

test("Allow on Home's live card answers the request", async () => {
  await app.click(tid("home-live-card", `[data-session-id="${chatId}"] ${tid("home-live-allow")}`));
  await waitFor(async () => (await asks(chatId)) === 0, "the request to be answered");
  await waitFor(async () => (await model(chatId)).phase === "ready", "the turn to end");
  await waitFor(async () => (await app.all(tid("home-live-card", `[data-session-id="${chatId}"]`))).length === 0, "the chat's card to leave");
  assert.ok((await model(chatId)).items.some((i) => i.kind === "tool"), "the allowed tool ran");
  await openStage();
  await page.typeInto(app, term, "done\n");
  await stateIs(() => blockState(term), "idle", "the terminal block");
});

test("the waiting button brings a request into view from the chat's tab", async () => {
  await openStage();
  // Three stacked rows leave the chat too low for its transcript: the blocks wait as tabs.
  await newTerminal();
  // The keyboard layer's fifth layout.
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:quiet-layout", { detail: { index: 4 } }))`);
  await app.element(tid("stage", '[data-layout="rows"]'));
  await waitFor(async () => (await app.all(tid("block-tab"))).length === 3, "a tab for each block");
  // Looking at the terminal, not the chat.
  await app.click(tid("block-tab", `[data-session-tab="${term}"]`));
  await app.element(tid("block", `[data-session-id="${term}"]`));
  await sendToChat(chatId, "and again");
  await waitFor(async () => (await asks(chatId)) === 1, "the second request");
  await app.click(tid("home-button"));
  await app.element(tid("home"));
  await app.click(tid("title-waiting"));
  await app.element(tid("stage", `[data-workspace-id="${workspace}"]`));
  const shown = await waitFor(
    () =>
      app.script(`const card = document.querySelector('[data-testid=session-view][data-session-id="${chatId}"] [data-testid=chat-ask]');
        const list = card?.closest('[data-testid=chat-scroll]');
        if (!card || !list || document.activeElement?.dataset.testid !== 'chat-allow') return null;
        const c = card.getBoundingClientRect(), l = list.getBoundingClientRect();
        return c.top >= l.top - 1 && c.bottom <= l.bottom + 1 ? { slot: l.height, card: c.height } : null;`),
    "the whole card in view with Allow focused",
  );
  assert.ok(shown.card <= shown.slot);
  // The chat's tab is the one shown; its neighbours wait as tabs beside it.
  assert.equal(await app.script("return document.querySelectorAll('[data-testid=block-tab]').length"), 3);
  assert.equal(await attr(tid("block-tab", "[aria-selected=true]"), "data-session-tab"), chatId);
  await app.screenshot("live-waiting-brought-into-view");
  await app.type(tid("chat-allow"), Key.ENTER);
  await waitFor(async () => (await asks(chatId)) === 0, "the request to be answered");
});

test("the start box starts a chat in the chosen workspace with the typed text", async () => {
  await app.click(tid("home-button"));
  await app.element(tid("home"));
  const chats = await app.script("return [...document.querySelectorAll('[data-testid=session-view]')].map((v) => v.dataset.sessionId)");
  await app.type(tid("home-start"), "tidy the readme");
  assert.equal(await app.script("return document.querySelector('[data-testid=home-start-task]').textContent.replace(/\\s+/g, ' ')"), "Start “tidy the readme” in demo");
  await app.type(tid("home-start"), Key.ENTER);
  await app.element(tid("stage", `[data-workspace-id="${workspace}"]`));
  const fresh = await waitFor(
    () => app.script("return [...document.querySelectorAll('[data-testid=session-view]')].map((v) => v.dataset.sessionId).find((x) => !arguments[0].includes(x)) ?? null", chats),
    "the new chat",
  );
  await waitFor(async () => (await model(fresh)).items.some((i) => i.kind === "user" && i.text === "tidy the readme"), "the text sent as the first message");
  await waitFor(async () => (await asks(fresh)) === 1, "its request");
  await hook("answer", fresh, (await model(fresh)).asks[0].requestId, "allow");
  await waitFor(async () => (await model(fresh)).phase === "ready", "the turn to end");
});

test("a small window keeps every block reachable and offers a layout that fits", async () => {
  // Narrow, and tall enough for two rows of chats (a chat needs 320 px for its transcript).
  execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), "860", "800"]);
  await waitFor(() => app.script("return window.innerWidth <= 860"), "the window to shrink");
  await openStage();
  const blocks = () => app.script("return [...document.querySelectorAll('[data-testid=session-view]')].map((v) => v.dataset.sessionId)");
  const tabs = () => app.script("return [...document.querySelectorAll('[data-testid=block-tab]')].map((t) => t.dataset.sessionTab)");
  // Four rows leave the chats too low: one block shows, every block has a tab, and the header offers the grid.
  await waitFor(async () => (await tabs()).length === 4, "a tab for each of the four blocks");
  assert.deepEqual((await tabs()).sort(), (await blocks()).sort());
  await app.click(tid("block-layout"));
  await app.element(".quiet-menu");
  await app.screenshot("live-small-window-layout-menu");
  await page.clickButton(app, "Auto grid", { prefix: true });
  await app.element(tid("stage", '[data-layout="auto"]'));
  await waitFor(async () => (await app.all(tid("block"))).length === 4, "all four blocks on the grid");

  // More terminals than the strip can hold: the rest wait behind "+n", and arrows move along the strip.
  for (let i = 0; i < 12 && (await app.all(tid("block-tabs-more"))).length === 0; i++) await newTerminal();
  const more = await app.element(tid("block-tabs-more"));
  const hidden = Number((await more.getText()).replace("+", ""));
  assert.equal((await tabs()).length + hidden, (await blocks()).length, "every block is a tab or behind +n");
  await app.screenshot("live-small-window-overflow");
  const first = await app.script("return document.querySelector('[data-testid=block-tab][aria-selected=true]').dataset.sessionTab");
  await app.type(tid("block-tab", "[aria-selected=true]"), Key.ARROW_RIGHT);
  await waitFor(async () => {
    const now = await app.script("return document.querySelector('[data-testid=block-tab][aria-selected=true]')?.dataset.sessionTab");
    return now && now !== first && (await tabs()).includes(now);
  }, "the next visible tab");
  // The menu holds exactly the tabs the strip left out (which depend on the shown tab).
  const left = Number((await (await app.element(tid("block-tabs-more"))).getText()).replace("+", ""));
  const outside = await app.script("const on = [...document.querySelectorAll('[data-testid=block-tab]')].map((t) => t.dataset.sessionTab); return [...document.querySelectorAll('[data-testid=session-view]')].filter((v) => !on.includes(v.dataset.sessionId)).length");
  assert.equal(left, outside);
  await app.click(tid("block-tabs-more"));
  const rows = await waitFor(async () => {
    const r = await app.script("return [...document.querySelectorAll('.quiet-menu [role^=menuitem]')].map((r) => r.innerText.trim())");
    return r.length ? r : null;
  }, "the More sessions menu");
  assert.equal(rows.length, left);
  await app.screenshot("live-small-window-more-sessions");
  await app.chord(Key.ESCAPE);
});
