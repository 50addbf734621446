// A whole Claude chat in the real window against the fake agent: the folder's settings are trusted,
// a message streams its reply, a permission card is approved and the tool block shows, a picture
// is attached, a new conversation starts and the first is resumed from the picker, a conversation
// is deleted and brought back, past-chat search finds and opens one, and the composer's effort and
// branch pop-overs open and act, and the stage fits the window the chat is in: a chat too low for
// its transcript is a tab, the stage is laid out anew at every size (also after a reload), and the
// composer keeps within its block. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Key } from "selenium-webdriver";
import { removeHome, startApp, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-chat-"));
const project = path.join(home, "projects", "chatty");
const bin = path.join(home, "bin");
const picture = path.join(home, "Pictures", "diagram.png");

// Named as the real agent names its default, the longest name its model chip shows.
const models = [{ value: "fake-model", displayName: "Default (recommended)", description: "For tests", supportsEffort: true, supportedEffortLevels: ["low", "medium", "high", "xhigh", "max"] }];
let app;
let workspace;
let chatId;

const text = (css) => app.element(css).then((e) => app.script("return arguments[0].innerText", e));
const chatText = () => app.script("return document.querySelector('[data-testid=chat-view]')?.innerText ?? ''");
const model = () => app.script("return window.__caldrowChat.model(arguments[0])", chatId);

const call = (cmd, args) => page.call(app, cmd, args);

const chord = (...keys) => app.chord(...keys);
const clickButton = (label, options) => page.clickButton(app, label, options);

// Picks a row of the composer's More menu, opening the menu again should a click on its chip have
// been taken by a pop-over that was still closing.
async function moreMenu(label) {
  await waitFor(
    async () => {
      if ((await app.all(tid("chat-more-pop"))).length === 0) await app.click(tid("chat-more"));
      return app.script(
        `const b = [...document.querySelectorAll("[data-testid=chat-more-pop] [role^=menuitem]")].find((x) => x.querySelector(".chat-pick-label")?.innerText.trim() === arguments[0] && !x.disabled);
        b?.click();
        return !!b;`,
        label,
      );
    },
    `the menu row "${label}"`,
  );
}

async function send(message) {
  await app.type(tid("chat-input"), message);
  await app.type(tid("chat-input"), Key.ENTER);
}

async function approve() {
  await app.element(tid("chat-ask"));
  await app.click(tid("chat-allow"));
  await waitFor(async () => (await app.all(tid("chat-ask"))).length === 0, "the card to go");
}

async function settled() {
  await waitFor(async () => (await model()).phase === "ready", "the turn to end");
}

before(async () => {
  fs.mkdirSync(path.join(project, ".claude"), { recursive: true });
  fs.writeFileSync(path.join(project, ".claude", "settings.json"), JSON.stringify({ hooks: { Stop: [{ hooks: [{ type: "command", command: "echo done" }] }] } }));
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  fs.mkdirSync(path.dirname(picture), { recursive: true });
  execFileSync("convert", ["-size", "320x200", "gradient:orange-purple", picture]);
  const git = (...a) => execFileSync("git", ["-c", "user.name=T", "-c", "user.email=t@example.com", ...a], { cwd: project });
  git("init", "-q", "-b", "main");
  fs.writeFileSync(path.join(project, "README.md"), "chatty\n");
  git("add", "README.md");
  git("commit", "-q", "-m", "Start");
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_ASK_TOOL: "1", FAKE_AGENT_MODELS: JSON.stringify(models) } });
  await app.element(tid("app-root"));
  workspace = (await call("workspace_create", { name: "chatty", agent: "claude", color: "#f0703f", cwd: project, worktree: null })).id;
  await app.reload();
  await app.element(tid("app-root"));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a new Claude chat asks to trust the folder's settings, then starts", async () => {
  await page.openWorkspace(app, workspace);
  await app.click(tid("stage-new-chat"));
  await app.element(tid("chat-view"));
  chatId = await app.script("return document.querySelector('[data-testid=chat-view]').dataset.sessionId");
  const prompt = await waitFor(async () => {
    const t = await app.script("return document.querySelector('[role=alertdialog], [role=dialog]')?.innerText ?? ''");
    return t.includes("Trust this folder's Claude settings?") && t;
  }, "the trust prompt");
  assert.match(prompt, /\.claude\/settings\.json: Hooks \(run commands\): Stop/);
  await app.screenshot("chat-trust-prompt");
  await clickButton("Trust and start");
  await waitFor(async () => ["ready", "working"].includes((await model()).phase), "the agent to start");
  assert.match(await chatText(), /What should Claude do\?/);
});

test("a message streams its reply, the permission card is approved and the tool block shows", async () => {
  await send("hello there");
  await app.element(tid("chat-ask"));
  assert.match(await text(tid("chat-ask")), /Run this command\?[\s\S]*echo hi/);
  await app.screenshot("chat-permission-card");
  await approve();
  await settled();
  const shown = await waitFor(async () => {
    const t = await chatText();
    return t.includes("You said: hello there") && t.includes("echo hi") && t;
  }, "the reply and the tool block");
  assert.match(shown, /hello there/);
  await app.element(".chat-cmds");
  await app.screenshot("chat-reply-and-tool");
});

test("a picture is attached and sent with the message", async () => {
  await app.script(`window.dispatchEvent(new CustomEvent("caldrow:chat-attach", { detail: { sessionId: arguments[0], paths: [arguments[1]] } }))`, chatId, picture);
  await app.element(tid("chat-waiting-images", " img"));
  await send("what is in this picture");
  await approve();
  await settled();
  await app.element(".chat-user .chat-images img");
  const items = (await model()).items.filter((i) => i.kind === "user");
  assert.equal(items.at(-1).images, 1);
  await app.screenshot("chat-picture");
});

test("the effort slider commits one level, the branch pop-over offers the review, and the MCP servers show", async () => {
  await app.click(tid("chat-effort"));
  await app.element(tid("chat-effort-pop"));
  // With no level set the first press picks the middle one, high; two more reach max.
  for (let i = 0; i < 3; i++) await app.type(".chat-effort-track", Key.ARROW_RIGHT);
  await waitFor(async () => (await model()).effort === "max", "the effort to be set");
  assert.match(await text(tid("chat-effort-pop")), /Effort[\s\S]*Max[\s\S]*Deepest thinking — slower, uses more/);
  assert.match(await text(tid("chat-effort")), /Max/);
  await app.screenshot("chat-composer-effort");
  await app.type(".chat-effort-track", Key.ENTER);
  await waitFor(async () => (await app.all(tid("chat-effort-pop"))).length === 0, "the effort pop-over to close");

  await app.click(tid("chat-branch"));
  const pop = await waitFor(async () => {
    const t = await text(tid("chat-branch-pop"));
    return /changed/.test(t) && t;
  }, "the branch summary");
  assert.match(pop, /main[\s\S]*[0-9]+ files? changed[\s\S]*Review changes[\s\S]*Copy branch name/);
  await app.screenshot("chat-composer-branch");
  await chord(Key.ESCAPE);
  await waitFor(async () => (await app.all(tid("chat-branch-pop"))).length === 0, "the branch pop-over to close");

  await app.click(tid("chat-more"));
  await app.click(tid("chat-menu-mcp"));
  const mcp = await waitFor(async () => {
    const t = await text(tid("chat-mcp-pop"));
    return !t.includes("Checking…") && t;
  }, "the MCP servers");
  assert.match(mcp, /MCP servers[\s\S]*No MCP servers in this workspace\. Add one with claude mcp add in a terminal/);
  await app.screenshot("chat-composer-mcp");
  await chord(Key.ESCAPE);
});

test("a new conversation starts, and the first one is resumed from the picker", async () => {
  const first = (await model()).sessionId;
  await moreMenu("New conversation");
  await clickButton("New conversation", { within: "[role=alertdialog], [role=dialog]" });
  await waitFor(async () => (await model()).items.length === 0 && (await model()).phase !== "idle", "a fresh conversation");
  await send("second topic about parsers");
  await approve();
  await settled();
  await moreMenu("Resume a conversation…");
  await app.element(tid("chat-resume"));
  await app.count(".chat-resume-item", 2);
  assert.match(await text(tid("chat-resume")), /This conversation ·/);
  await app.screenshot("chat-resume-picker");
  await app.script(
    `[...document.querySelectorAll(".chat-resume-item")].find((r) => r.innerText.includes("hello there"))?.click()`,
  );
  await waitFor(async () => (await model()).sessionId === first && (await chatText()).includes("You said: hello there"), "the first conversation back");
});

test("a conversation is deleted into the trash and brought back with Undo", async () => {
  await moreMenu("Resume a conversation…");
  await app.count(".chat-resume-item", 2);
  await app.script(`document.querySelector(".chat-resume-del").click()`);
  await app.count(".chat-resume-item", 1);
  const trash = path.join(home, "Library", "Application Support", "Caldrow", "chat-trash");
  await waitFor(() => fs.existsSync(trash) && fs.readdirSync(trash).length === 1, "the trash entry");
  // Holding the focus on the toast keeps it up while the screenshot is taken.
  await app.script("document.querySelector('.toast-action').focus()");
  assert.match(await text(tid("toast")), /Deleted a conversation[\s\S]*second topic about parsers/);
  await app.screenshot("chat-trash-undo");
  await app.script("document.querySelector('.toast-action').click()");
  await app.count(".chat-resume-item", 2);
  assert.equal(fs.readdirSync(trash).length, 0);
  await app.type(".chat-resume-search", Key.ESCAPE);
});

test("past-chat search finds a conversation and opens its chat", async () => {
  await app.script("localStorage.setItem('caldrow.search.mode.v1', 'chats')");
  await app.script("document.querySelector('[data-testid=chat-input]').blur()");
  await chord(Key.CONTROL, Key.ALT, Key.SHIFT, "f");
  await app.element(tid("search-palette"));
  await app.type(tid("search-palette-input"), "parsers");
  await app.element(tid("past-chats"), 15_000).catch(async (e) => {
    console.log("PALETTE", await text(tid("search-palette")));
    throw e;
  });
  const pane = await text(tid("past-chats"));
  assert.match(pane, /1 chat mentions “parsers”/);
  assert.match(pane, /You/);
  await app.screenshot("chat-past-search");
  await app.type(tid("search-palette-input"), Key.ENTER);
  await waitFor(async () => (await app.all(tid("search-palette"))).length === 0, "the palette to close");
  await waitFor(() => app.script("return !!document.querySelector('.chat-found')"), "the passage marked");
  await waitFor(() => app.script("return !document.querySelector('.chat-found')"), "the passage's mark to go", 10_000);
});

// Where the element at `css` lies on the page.
const rectOf = (css) => app.script("const r = document.querySelector(arguments[0])?.getBoundingClientRect(); return r && { left: r.left, top: r.top, right: r.right, bottom: r.bottom, height: r.height }", css);
const blockCount = () => app.script("return document.querySelectorAll('[data-testid=stage] [data-testid=block]').length");
const chatView = () => `${tid("session-view")}[data-session-id="${chatId}"]`;

test("the stage fits its window: a chat too low for its transcript is a tab, and every block keeps what it draws", async () => {
  const win = app.windowId();
  const size = (w, h) => {
    execFileSync("xdotool", ["windowsize", "--sync", win, String(w), String(h)]);
    return waitFor(() => app.script("return innerWidth === arguments[0]", w), `the page at ${w} px`);
  };
  await page.openWorkspace(app, workspace);
  await app.element(tid("stage", `[data-workspace-id="${workspace}"]`));
  // The screen's whole size, as a maximised window, and two terminals beside the chats.
  await size(1280, 800);
  for (let i = 0; i < 2; i++) {
    const before = await app.script("return document.querySelectorAll('[data-testid=session-view]').length");
    await app.click(tid("stage-new-session"));
    await app.click(tid("menu", " button:last-child"));
    await waitFor(async () => (await app.script("return document.querySelectorAll('[data-testid=session-view]').length")) > before, "the new terminal");
  }
  // With the second conversation's chat there are four blocks; stacked beside the main one the
  // chats are too low, so the header offers the layouts that fit: the auto grid gives 2 by 2.
  await waitFor(async () => (await blockCount()) === 1, "one block while the chats are too low");
  await app.click(tid("block-layout"));
  await app.element(tid("menu"));
  await app.script("[...document.querySelectorAll('[data-testid=menu] [role^=menuitem]')].find((b) => b.innerText.startsWith('Auto grid')).click()");
  await waitFor(async () => (await blockCount()) === 4, "four blocks in the auto grid");
  // The composer stays inside the chat: the send button is whole beside the model's long name.
  await app.click(`${chatView()}[data-shown=true] [data-testid=chat-model]`);
  await app.element(tid("chat-model-pop"));
  await app.script("[...document.querySelectorAll('[data-testid=chat-model-pop] button')].find((b) => b.innerText.includes('Default (recommended)')).click()");
  await waitFor(async () => /Default \(recommended\)/.test(await text(`${chatView()} [data-testid=chat-model]`)), "the model's name on its chip");
  const [view, sendAt] = [await rectOf(chatView()), await rectOf(`${chatView()} [data-testid=chat-send]`)];
  assert.ok(sendAt.right <= view.right && sendAt.left >= view.left, `the send button (${sendAt.left}–${sendAt.right}) runs out of its chat (${view.left}–${view.right})`);
  await app.screenshot("stage-fit-1280");

  // Back to 860x540: rows of 222 px leave a chat no transcript, so the stage shows one block with tabs.
  await size(860, 540);
  await waitFor(async () => (await blockCount()) === 1, "one block at 860x540");
  assert.equal((await app.all(tid("block-tab"))).length, 4);
  await app.click(`${tid("block-tab")}[data-session-tab="${chatId}"]`);
  await app.element(`${chatView()}[data-shown=true]`);
  await send("Room to read this?");
  await waitFor(() => app.script("return document.querySelector(arguments[0]).innerText.includes('Room to read this?')", chatView()), "the message in the transcript");
  const transcript = await rectOf(`${chatView()} [data-testid=chat-scroll]`);
  assert.ok(transcript.height >= 120, `the transcript is ${transcript.height} px high`);
  await approve();
  await settled();
  await waitFor(async () => (await chatText()).includes("You said: Room to read this?"), "the reply");
  await app.screenshot("stage-fit-860-chat-tab");

  // A reload at this size lays the stage out by its size too (it once kept the one row a stage of
  // unknown width gets), and a big window gives the four blocks back.
  await app.reload();
  await app.element(tid("stage", `[data-workspace-id="${workspace}"]`));
  await waitFor(async () => (await blockCount()) === 1, "one block after the reload at 860x540");
  await waitFor(async () => (await chatText()).includes("You said: Room to read this?"), "the transcript back after the reload");
  await app.screenshot("stage-fit-860-reloaded");
  await size(1280, 800);
  await waitFor(async () => (await blockCount()) === 4, "four blocks again at 1280 px");
});
