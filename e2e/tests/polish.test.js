// A new user's first steps in an 860x540 window, with real keys (xdotool): the welcome's agent
// chips, its key hints, the task board's header and a task's page, workspace settings' section
// list, Settings opened by their chord, the terminal search, the palette's names, the usage dialog
// of a workspace with an API key, and the window's place kept at quit.
// One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { isRunning, removeHome, startApp, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-polish-"));
const repo = path.join(home, "projects", "demo");
const NAME = "Demo workspace";

let app;
let ws;
let session;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const typeText = (text) => execFileSync("xdotool", ["type", "--delay", "40", text]);
const active = () => app.script("const a = document.activeElement; return a === document.body ? 'the body' : (a?.getAttribute('aria-label') ?? a?.innerText ?? '').trim()");
const focusOn = (label, what) =>
  waitFor(async () => (await active()) === label, what).catch(async (error) => {
    error.message += ` (the focus is on ${await app.script("const a = document.activeElement; return a === document.body ? 'the body' : a?.outerHTML.slice(0, 200)")})`;
    throw error;
  });
// Whether the element `css` shows all its text (nothing cut by an ellipsis or its box): its text is
// no wider than the box within its padding.
const whole = (css) =>
  app.script(
    `const e = document.querySelector(arguments[0]);
     if (!e) return "no element";
     const r = document.createRange();
     r.selectNodeContents(e);
     const s = getComputedStyle(e);
     const room = e.clientWidth - parseFloat(s.paddingLeft) - parseFloat(s.paddingRight);
     const text = r.getBoundingClientRect().width;
     return text <= room && e.scrollWidth <= e.clientWidth ? true : "text " + text + " in " + room + " (scroll " + e.scrollWidth + ", client " + e.clientWidth + ")";`,
    css,
  );
// Whether the element `css` lies inside the part of the panel `within` that is shown, top to bottom.
const inSight = (css, within) =>
  app.script(
    `const r = document.querySelector(arguments[0])?.getBoundingClientRect();
     const p = document.querySelector(arguments[1]).getBoundingClientRect();
     return !!r && r.top >= p.top && r.bottom <= Math.min(p.bottom, innerHeight);`,
    css,
    within,
  );

before(async () => {
  const git = (...args) => execFileSync("git", ["-C", repo, ...args]);
  fs.mkdirSync(repo, { recursive: true });
  git("init", "-q", "-b", "main");
  git("-c", "user.name=Polish", "-c", "user.email=polish@example.com", "commit", "-q", "--allow-empty", "-m", "start");
  app = await startApp({ home, onboarding: true });
  await app.element(tid("onboarding-step-1"));
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, "860", "540"]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await waitFor(() => app.script("return innerWidth === 860 && document.hasFocus()"), "the 860x540 window to take the focus");
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("the welcome at 860x540 shows its key hints whole on every step", async () => {
  for (let step = 1; step <= 4; step++) {
    if (step > 1) key("Right");
    await app.element(tid(`onboarding-step-${step}`));
    await app.screenshot(`polish-welcome-step-${step}`);
    assert.equal(await whole(".onb-keyhint"), true, `step ${step}: the key hint "${await app.script("return document.querySelector('.onb-keyhint').innerText")}" is cut`);
    // And on one line, beside the buttons.
    const lines = await app.script("const e = document.querySelector('.onb-keyhint'); return Math.round(e.getBoundingClientRect().height / parseFloat(getComputedStyle(e).lineHeight))");
    assert.equal(lines, 1, `step ${step}: the key hint takes ${lines} lines`);
  }
});

test("the welcome's agents are one Tab stop; the arrows walk them without choosing, Space chooses", async () => {
  await app.click(tid("onboarding-folder"));
  typeText(repo);
  await app.click(tid("onboarding-name"));
  typeText(NAME);
  await waitFor(() => app.script("return document.querySelector('[data-testid=onboarding-name]').value === arguments[0]", NAME), "the name typed");
  key("Tab");
  await focusOn("Claude Code", "Tab from the name to reach the chosen agent");
  key("Right");
  await focusOn("Codex", "Right to move the focus to Codex");
  const chosen = () => app.script("return document.querySelector('.onb-chips [aria-checked=true]')?.innerText.trim()");
  assert.equal(await chosen(), "Claude Code", "the arrow chose nothing");
  // The focused chip's ring is an outline in the text colour; the chosen one is orange and checked.
  const looks = await app.script(`const [c, f] = [".onb-chips [aria-checked=true]", ".onb-chips :focus-visible"].map((s) => getComputedStyle(document.querySelector(s)));
    return { chosenBorder: c.borderColor, focusOutline: f.outlineStyle, focusBorder: f.borderColor };`);
  assert.equal(looks.focusOutline, "solid");
  assert.notEqual(looks.focusBorder, looks.chosenBorder);
  await app.screenshot("polish-welcome-agent-focus");
  // One Tab stop: Tab goes on to the colours, Shift+Tab comes back to the chosen agent.
  key("Tab");
  await focusOn("Blue", "Tab to leave the agents for the colours");
  key("shift+Tab");
  await focusOn("Claude Code", "Shift+Tab to come back to the chosen agent");
  key("Left");
  await focusOn("Plain shell", "Left to wrap round to the plain shell");
  key("space");
  await waitFor(async () => (await chosen()) === "Plain shell", "Space to choose the plain shell");
  await app.screenshot("polish-welcome-agent-chosen");
  // Enter on the chosen agent creates, as the hint says.
  key("Return");
  await app.count(tid("onboarding"), 0);
  const made = await page.call(app, "workspace_list");
  assert.equal(made.length, 1);
  assert.equal(made[0].agent, "shell");
  ws = made[0].id;
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
});

/** Runs a palette row by real keys: opens the palette, types the query, waits for the row's selection. */
async function fromPalette(query, item) {
  key("ctrl+shift+k");
  await app.element(tid("command-palette"));
  typeText(query);
  await app.element(tid("palette-row", `[data-key="${item}"].is-selected`));
}

const decorations = () => app.script("return document.querySelectorAll('.xterm-find-result-decoration, .xterm-find-active-result-decoration').length");

test("the terminal search drops the last search's marks, selection and count as soon as the text changes", async () => {
  await app.click(tid("stage-new-terminal"));
  session = await (await app.element(tid("block"))).getAttribute("data-session-id");
  await waitFor(async () => ((await page.terminalText(app, session)) ?? "").trim() !== "", "the shell's prompt");
  await page.inTerminal(app, session);
  typeText("echo alpha one; echo alpha two\n");
  await page.terminalLine(app, session, "alpha two");
  key("ctrl+shift+f");
  await app.element(tid("terminal-search-input"));
  typeText("alpha");
  key("Return");
  const count = () => app.script("return document.querySelector('[data-testid=terminal-search-count]')?.innerText ?? null");
  await waitFor(async () => /^\d+ of [3-9]$/.test((await count()) ?? ""), "the search to count the matches");
  await waitFor(async () => (await decorations()) > 0, "the matches to be marked");
  await app.screenshot("polish-search-marked");
  typeText("x");
  await waitFor(async () => (await decorations()) === 0, "the old marks to go as the text changes");
  assert.equal(await count(), null, "no count for a text not searched yet");
  assert.equal(await app.script("return window.__caldrowTerminal(arguments[0]).getSelection()", session), "", "the old match is no longer selected");
  await app.screenshot("polish-search-typing");
  key("Return");
  await waitFor(async () => (await count()) === "0 of 0", "the new text to count none");
  key("Escape");
  await app.count(tid("terminal-search"), 0);
  await page.inTerminal(app, session);
});

test("the palette's Clear scrollback names the terminal with the keyboard as its block does", async () => {
  // At 860 pixels the two terminals share one block, as tabs.
  key("ctrl+shift+t");
  await app.count(tid("block-tab"), 2);
  const second = await waitFor(async () => {
    const id = await page.focusedTerminal(app);
    return id && id !== session && id;
  }, "the new terminal to have the keyboard");
  const label = await app.script("return document.querySelector(`[data-session-tab='${arguments[0]}']`).innerText.trim()", second);
  await fromPalette("clear", "c:clear");
  const sub = await app.script("return document.querySelector('[data-testid=palette-row][data-key=\"c:clear\"] .cmdp-sub').innerText");
  assert.equal(sub, label);
  assert.match(label, / 2$/);
  await app.screenshot("polish-palette-clear");
  key("Escape");
  await app.count(tid("command-palette"), 0);
});

// Where the element lies on the page.
const rectOf = (css) => app.script("const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom }", css);
// Moves the X pointer to (x, y) of the page and presses `button` there.
function pressAt(x, y, button) {
  const win = app.windowId();
  const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", win], { encoding: "utf8" });
  const size = (k) => Number(new RegExp(`^${k}=(\\d+)$`, "m").exec(geometry)[1]);
  return app.script("return [innerWidth, innerHeight]").then(([w, h]) => {
    execFileSync("xdotool", ["mousemove", "--window", win, String(Math.round(size("WIDTH") - w + x)), String(Math.round(size("HEIGHT") - h + y)), "click", String(button)]);
  });
}

test("in a short block the terminal's menu is whole, and a terminal at its bottom stays there through resizes", async () => {
  // The header offers the layouts that fit 860x540: two rows of 222 px.
  await app.click(tid("block-layout"));
  await app.element(tid("menu"));
  await app.script("[...document.querySelectorAll('[data-testid=menu] [role^=menuitem]')].find((b) => b.innerText.startsWith('Rows')).click()");
  await app.count(`${tid("stage")} ${tid("block")}`, 2);
  const lower = await app.script("return [...document.querySelectorAll('[data-testid=stage] [data-testid=block]')].at(-1).dataset.sessionId");
  const view = `${tid("session-view")}[data-session-id="${lower}"][data-shown=true]`;
  // A right click low in the lower block (once it has its place): the menu turns up, past the
  // block's top, and is whole.
  const box = await waitFor(async () => {
    const r = await rectOf(view);
    return r && r.bottom - r.top < 240 && r;
  }, "the lower block in its row");
  await pressAt(box.left + 160, box.bottom - 16, 3);
  await app.element(tid("terminal-menu"));
  const menu = await waitFor(async () => {
    const r = await rectOf(tid("terminal-menu"));
    return r.left >= 0 && r;
  }, "the menu in its place");
  assert.ok(menu.top < box.top && menu.top >= 0 && menu.bottom <= (await app.script("return innerHeight")), `the menu (${menu.top}–${menu.bottom}) is not whole above its block's top ${box.top}`);
  const reachable = await app.script(`return [...document.querySelectorAll('[data-testid=terminal-menu] .term-ctx-item')].map((b) => {
      const r = b.getBoundingClientRect();
      const there = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return [b.querySelector("span").innerText, !!there && b.contains(there)];
    })`);
  assert.deepEqual(reachable.filter(([, ok]) => !ok), [], "rows of the menu under something else");
  assert.deepEqual(reachable.map(([label]) => label).slice(-3), ["Insert prompt", "Save selection as prompt", "Clear scrollback"]);
  await app.screenshot("polish-terminal-menu-short-block");
  key("Escape");
  await app.count(tid("terminal-menu"), 0);

  // Output taller than the block, then the window grows and shrinks back: the last line stays in
  // sight, and what runs next shows.
  await page.typeInto(app, lower, "seq 1 300\n");
  await page.terminalLine(app, lower, "300");
  const win = app.windowId();
  for (const [w, h] of [[1280, 800], [860, 540], [1100, 620], [860, 540]]) {
    execFileSync("xdotool", ["windowsize", "--sync", win, String(w), String(h)]);
    await waitFor(() => app.script("return innerWidth === arguments[0]", w), `the page at ${w} px`);
  }
  await page.typeInto(app, lower, "echo after-''resizes\n");
  await page.terminalLine(app, lower, "after-resizes");
  await waitFor(() => app.script("const b = window.__caldrowTerminal(arguments[0]).buffer.active; return b.viewportY === b.baseY", lower), "the terminal at its bottom");
  await app.screenshot("polish-terminal-bottom-after-resizes");
});

test("a name typed quickly and followed at once by a click on the worktree switch keeps every letter", async () => {
  key("ctrl+shift+n");
  await app.element(tid("nw-name"));
  await app.click(tid("nw-folder"));
  typeText(repo);
  await waitFor(() => app.script("return !document.querySelector('[data-testid=nw-worktree]')?.disabled"), "the worktree switch for the repository");
  await app.script("document.querySelector('[data-testid=nw-worktree]').scrollIntoView({ block: 'center' })");
  await app.click(tid("nw-name"));
  const at = await rectOf(tid("nw-worktree"));
  execFileSync("xdotool", ["type", "--delay", "12", "Second"]);
  await pressAt((at.left + at.right) / 2, (at.top + at.bottom) / 2, 1);
  await waitFor(() => app.script("return document.querySelector('[data-testid=nw-worktree]').getAttribute('aria-checked') === 'true'"), "the switch on");
  await waitFor(() => app.script("return document.querySelector('[data-testid=nw-name]').value === 'Second'"), "every letter of the name").catch(async (error) => {
    error.message += ` (the field reads "${await app.script("return document.querySelector('[data-testid=nw-name]').value")}")`;
    throw error;
  });
  assert.equal(await app.script("return document.querySelector('.nw-worktree input[aria-label=Branch]').placeholder"), "feat/second");
  await app.screenshot("polish-new-workspace-typed-then-click");
  key("Escape");
  await app.count(tid("nw-name"), 0);
});

test("Settings opened by their chord take the keyboard from the title bar's Tasks button", async () => {
  await app.click(tid("title-tasks"));
  await app.element(tid("task-board"));
  key("Escape");
  await app.count(tid("task-board"), 0);
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'title-tasks'"), "the focus back on the Tasks button");
  key("ctrl+shift+comma");
  await app.element(tid("settings"));
  await focusOn("Search settings", "the settings' search to have the focus");
  assert.equal(await app.script("return document.querySelector('[data-testid=title-tasks]').matches(':focus-visible')"), false);
  await app.screenshot("polish-settings-by-chord");
  key("ctrl+shift+1");
  await app.element(tid("stage", `[data-workspace-id="${ws}"]`));
});

test("the task board's header shows the workspace's name whole, and a task's page its lowest buttons, at 860x540", async () => {
  await app.click(tid("title-tasks"));
  await app.element(tid("task-board"));
  await app.click(tid("new-task"));
  await app.element(tid("new-task-page"));
  await app.type(`${tid("new-task-page")} textarea[aria-label="Title"]`, "Totals are off by a cent");
  await app.click(tid("add-task"));
  await app.element(tid("task-page"));
  await app.screenshot("polish-task-page");
  const lowest = await app.script(`const page = document.querySelector('[data-testid=task-page]');
    const buttons = [...page.querySelectorAll('button')].filter((b) => b.getClientRects().length);
    const low = buttons.reduce((a, b) => (b.getBoundingClientRect().bottom > a.getBoundingClientRect().bottom ? b : a));
    low.setAttribute('data-e2e-lowest', '');
    return low.innerText;`);
  assert.equal(await inSight("[data-e2e-lowest]", tid("task-page")), true, `the lowest button "${lowest}" is under the fold`);
  key("Escape");
  await app.element(tid("task-counts"));
  await app.screenshot("polish-board-header");
  assert.equal(await whole(".tasks-ws"), true, `the board's header cuts "${NAME}"`);
  key("Escape");
  await app.count(tid("task-board"), 0);
});

test("workspace settings' section list is a tab list: the arrows take the focus along, Tab goes into the section", async () => {
  await fromPalette("workspace settings", "c:wsset");
  key("Return");
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'ws-name'"), "the name field to have the focus");
  key("shift+Tab");
  await focusOn("General", "Shift+Tab from the name to reach the section list");
  key("Up");
  await focusOn("Danger zone", "Up to wrap round to Danger zone, with the focus");
  await app.element(tid("ws-stop-sessions"));
  key("Up");
  await waitFor(() => app.script("return document.activeElement?.dataset.testid === 'ws-section-mcp'"), "Up to move the focus to MCP servers");
  assert.equal(await app.script("return document.querySelector('[data-testid=workspace-settings] [role=tab][aria-selected=true] span').innerText"), "MCP servers");
  await app.screenshot("polish-workspace-settings-tabs");
  key("Tab");
  await focusOn("Add server", "Tab from the list to the section's first control");
  key("Escape");
  await app.count(tid("workspace-settings"), 0);
});

test("\"environment\" in the palette opens workspace settings on Environment, and an import's notice leaves Save changes in sight", async () => {
  await fromPalette("environment", "c:wsset");
  key("Return");
  await app.element(tid("workspace-settings"));
  await waitFor(() => app.script("return document.querySelector('[data-testid=workspace-settings] [role=tab][aria-selected=true] span')?.innerText === 'Environment'"), "the Environment section");
  await app.invoke("plugin:clipboard-manager|write_text", { text: "A=1\nB=2\nC=3\nD=4\nE=5\n" });
  await page.clickButton(app, "Paste .env", { within: tid("workspace-settings") });
  const notice = await app.toast("Imported 5 variables");
  const [save, shown] = [await rectOf(tid("ws-save")), await app.script("const r = arguments[0].getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }", notice)];
  const overlap = save.left < shown.right && shown.left < save.right && save.top < shown.bottom && shown.top < save.bottom;
  assert.equal(overlap, false, `the notice (${JSON.stringify(shown)}) covers Save changes (${JSON.stringify(save)})`);
  await app.screenshot("polish-env-import-notice");
  // Closed unsaved: the import is discarded.
  key("Escape");
  await app.click(tid("confirm-ok"));
  await app.count(tid("workspace-settings"), 0);
});

test("Usage & limits says a workspace with ANTHROPIC_API_KEY uses its key, and that limits show for a login", async () => {
  await page.call(app, "workspace_update", { id: ws, patch: { envVars: { ANTHROPIC_API_KEY: "sk-ant-e2e" } } });
  await fromPalette("usage", "c:usage");
  key("Return");
  await app.element(tid("usage-dialog"));
  const group = await waitFor(async () => {
    const text = await app.script("return document.querySelector('[data-testid=usage-group]')?.innerText ?? ''");
    return text.includes("Using an API key") && text;
  }, "the workspace listed as using its API key");
  assert.doesNotMatch(group, /Not signed in|Log in to Claude/);
  assert.match(group, /ANTHROPIC_API_KEY/);
  await app.screenshot("polish-usage-api-key");
  key("Escape");
  await app.count(tid("usage-dialog"), 0);
});

test("a window moved and resized just before quitting keeps its new place", async () => {
  const win = app.windowId();
  const saved = path.join(home, "Library/Application Support/Caldrow/window-state.json");
  await waitFor(() => fs.existsSync(saved), "a first save of the window's place");
  execFileSync("xdotool", ["windowsize", "--sync", win, "900", "560"]);
  execFileSync("xdotool", ["windowmove", "--sync", win, "70", "50"]);
  const pid = app.pid;
  key("ctrl+shift+q");
  await waitFor(() => !isRunning(pid), "the program to end");
  const kept = JSON.parse(fs.readFileSync(saved, "utf8"));
  assert.equal(kept.width, 900);
  assert.equal(kept.height, 560);
  assert.ok(Math.abs(kept.x - 70) <= 10 && Math.abs(kept.y - 50) <= 40, `kept at ${kept.x},${kept.y}`);
});
