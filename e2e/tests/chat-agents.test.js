// Whole chats through the chat views against the fake Codex app-server and the fake ACP agent
// (installed as "codex" and "gemini"): each chat is started from the stage's new-session menu; a
// message typed and sent with Enter streams its reply and a tool block; a command is allowed and
// another denied on their cards; a picture reaches the agent; a message sent while the agent works
// is steered in or queued; a slow reply is stopped; the mode and model chips act; the agent is
// restarted and the conversation comes back; and the controls only Claude Code has stay away.
// Also a signed-out Codex chat signing in from its card, and the chat of an agent that isn't
// installed, whose "Install" types the command into the drawer's terminal. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Key } from "selenium-webdriver";
import { isRunning, LONG, removeHome, startApp, tid, waitFor } from "../lib/app.js";
import * as page from "../lib/page.js";
import { chatHook } from "../lib/chat.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-agents-"));
const bin = path.join(home, "bin");
const project = path.join(home, "projects", "lab");
const record = path.join(home, "agent-start.json");
const signedOut = path.join(home, "codex-signed-out");
const picture = path.join(home, "Pictures", "sketch.png");

let app;
let hook;
let workspace;

// What differs between the agents; everything else is one road.
const AGENTS = [
  {
    id: "codex",
    fake: "codex",
    label: "Codex",
    modelChip: "Fake Codex",
    models: ["Default (Fake Codex)", "Fake Codex"],
    // Codex offers no slash commands in the chat.
    command: null,
    reason: /The fake wants to run a command/,
    always: "Always allow echo hi",
    refusedMode: null,
    stopWith: "button",
    restartFrom: "menu",
    // A message sent while Codex works is steered into the running turn.
    steers: true,
    declined: "The user declined this.",
    // The reopened thread replays its three commands that ran; the new turn runs a fourth.
    bashAfterReopen: 4,
    screenshot: "chat-codex",
  },
  {
    id: "gemini",
    fake: "acp-agent",
    label: "Gemini CLI",
    modelChip: "Model",
    models: null,
    command: { name: "squash", description: "Squash the branch's commits" },
    reason: null,
    always: "Always allow Bash",
    // The fake offers only "default" and "plan".
    refusedMode: ["Accept edits", "Couldn't switch to Accept edits mode: Gemini CLI has no Accept edits mode"],
    stopWith: "escape",
    // After the agent died, from the exited chat's own button.
    restartFrom: "exited",
    // A message sent while an ACP agent works waits for the turn to end, a stopped one too.
    steers: false,
    declined: "Failed.",
    // The fake replays only the messages of a reopened session.
    bashAfterReopen: 1,
    screenshot: "chat-acp",
  },
];

const pane = (chat) => `[data-testid=chat-view][data-session-id="${chat}"]`;
const textOf = (css) => app.script("return document.querySelector(arguments[0])?.innerText ?? ''", css);
const visible = (css) => app.script("return document.querySelector(arguments[0])?.checkVisibility() ?? false", css);
const chatIds = () => app.script("return [...document.querySelectorAll('[data-testid=chat-view]')].map((v) => v.dataset.sessionId)");
const model = (chat) => hook("model", chat);
const started = () => JSON.parse(fs.readFileSync(record, "utf8"));
const lastTool = (m) => m.tools[m.items.findLast((i) => i.kind === "tool").id];

const call = (cmd, args) => page.call(app, cmd, args);
const clickButton = (label) => page.clickButton(app, label);

// Opens a new chat of an agent from the stage's new-session menu (with the agents that aren't
// installed unfolded first when `unfold`), after `look` at the open menu; answers its session id.
async function newChat(agent, { unfold = false, look = async () => {} } = {}) {
  const before = await chatIds();
  // A terminal that takes the focus just then (as one does after leaving a chat) closes the menu.
  await waitFor(
    async () => {
      if ((await app.all(tid(`menu-new-chat-${agent}`))).length) return true;
      if (unfold && (await app.all(tid("menu-more-agents"))).length) await app.click(tid("menu-more-agents"));
      else if ((await app.all("[role=menu]")).length === 0) await app.click(tid("stage-new-session"));
      return false;
    },
    `the menu entry of ${agent}`,
    LONG,
    500,
  );
  await look();
  await app.click(tid(`menu-new-chat-${agent}`));
  return waitFor(async () => (await chatIds()).find((id) => !before.includes(id)), `the new ${agent} chat`);
}

// A menu row's text in the browser: the stage's menus hold it in one label; the chat's pickers
// show a label over a hint, read here as "label — hint".
const ROW_TEXT = `const rowText = (x) => {
  const label = x.querySelector(".chat-pick-label, .quiet-pop-label")?.innerText.trim() ?? x.innerText.trim();
  const hint = x.querySelector(".chat-pick-hint")?.innerText.trim();
  return hint ? label + " — " + hint : label;
};`;

// Picks the row of the open menu whose text starts with `label`.
async function pickRow(label) {
  await waitFor(
    () =>
      app.script(
        `${ROW_TEXT}
        const r = [...document.querySelectorAll("[role=menu] [role^=menuitem]")].find((x) => rowText(x).startsWith(arguments[0]));
        r?.click();
        return !!r;`,
        label,
      ),
    `a menu row "${label}"`,
  );
}

// Picks a permission mode on the composer's chip.
async function pickMode(chat, label) {
  await app.click(`${pane(chat)} ${tid("chat-mode")}`);
  await pickRow(`${label} — `);
}

// The labels of the open menu's rows.
const menuRows = () => app.script(`${ROW_TEXT} return [...document.querySelectorAll("[role=menu] [role^=menuitem]")].map(rowText)`);
const checkedRow = () =>
  app.script(`return document.querySelector("[role=menu] [aria-checked=true]")?.querySelector(".chat-pick-label, .quiet-pop-label")?.innerText.trim() ?? null`);

async function send(chat, message) {
  await app.type(`${pane(chat)} ${tid("chat-input")}`, message);
  await app.type(`${pane(chat)} ${tid("chat-input")}`, Key.ENTER);
}

async function settled(chat, what) {
  return waitFor(async () => {
    const m = await model(chat);
    return m.phase === "ready" && !m.turn && m;
  }, what);
}

before(async () => {
  fs.mkdirSync(project, { recursive: true });
  fs.mkdirSync(bin, { recursive: true });
  fs.mkdirSync(path.dirname(picture), { recursive: true });
  execFileSync("convert", ["-size", "200x120", "gradient:teal-navy", picture]);
  for (const a of AGENTS) fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents", a.fake), path.join(bin, a.id));
  app = await startApp({
    home,
    env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_RECORD: record, FAKE_AGENT_STORE: path.join(home, "agent-store"), FAKE_CODEX_SIGNED_OUT: signedOut,
      FAKE_ACP_COMMANDS: JSON.stringify(AGENTS.map((a) => a.command).filter(Boolean)),
    },
  });
  hook = chatHook(app);
  await app.element(tid("app-root"));
  workspace = (await call("workspace_create", { name: "lab", agent: "claude", color: "#3f8cf0", cwd: project, worktree: null })).id;
  await app.reload();
  await app.element(tid("app-root"));
  await page.openWorkspace(app, workspace);
});

after(async () => {
  await app?.stop();
  removeHome(home);
});

for (const agent of AGENTS) {
  test(`a whole ${agent.label} chat through the chat view`, async () => {
    fs.rmSync(record, { force: true });

    // The stage's new-session menu offers the installed agents; picking one opens its chat.
    const chat = await newChat(agent.id, {
      look: async () => {
        const rows = await menuRows();
        for (const a of AGENTS) assert.ok(rows.includes(`New ${a.label} chat`), rows.join(" | "));
        // Installed agents carry an icon: Codex its own, the others one for any agent.
        const icons = await app.script(
          "return Object.fromEntries([...document.querySelectorAll('[role=menu] [data-testid^=menu-new-chat-]')].map((e) => [e.dataset.testid, e.querySelector('svg')?.dataset.icon ?? null]))",
        );
        assert.deepEqual(
          AGENTS.map((a) => icons[`menu-new-chat-${a.id}`]),
          AGENTS.map((a) => (a.id === "codex" ? "codex" : "agent")),
        );
        if (agent === AGENTS[0]) await app.screenshot("new-session-agents");
      },
    });
    await waitFor(async () => (await model(chat)).phase === "ready", `${agent.label} to start`);
    assert.equal(fs.realpathSync(started().cwd), fs.realpathSync(project));

    // The empty chat and its controls speak of this agent; Claude Code's own controls are absent.
    assert.match(await textOf(`${pane(chat)} .chat-empty`), new RegExp(`What should ${agent.label} do\\?[\\s\\S]*${agent.label} in `));
    const input = `${pane(chat)} ${tid("chat-input")}`;
    assert.equal(await app.script("return document.querySelector(arguments[0]).placeholder", input), `Message ${agent.label} — / for prompts, @ for files`);
    assert.equal(await app.script("return document.querySelector(arguments[0]).getAttribute('aria-label')", input), `Message ${agent.label}`);
    assert.equal((await app.all(`${pane(chat)} ${tid("chat-effort")}`)).length, 0, "no effort chip");
    assert.equal((await app.all(`${pane(chat)} ${tid("chat-gauge")}`)).length, 0, "no usage gauge");
    assert.match(await textOf(`${pane(chat)} .chat-folderbar`), new RegExp(`Exit ${agent.label}`));
    await app.click(`${pane(chat)} ${tid("chat-more")}`);
    const more = await waitFor(async () => {
      const r = await menuRows();
      return r.length > 0 && r;
    }, "the conversation menu");
    assert.ok(more.some((r) => r.startsWith(`Restart ${agent.label}`)), more.join(" | "));
    assert.ok(!more.some((r) => /MCP servers|Claude account/.test(r)), more.join(" | "));
    await app.driver.actions().sendKeys(Key.ESCAPE).perform();
    await waitFor(async () => (await app.all("[role=menu]")).length === 0, "the menu to close");

    // A message sent with Enter streams its reply, and the agent's command shows as a tool block.
    await send(chat, "hello there");
    await settled(chat, `${agent.label}'s first reply`);
    await waitFor(async () => (await textOf(pane(chat))).includes("You said: hello there"), "the reply in the view");
    const block = await textOf(`${pane(chat)} .chat-cmds`);
    assert.match(block, /echo hi/);
    // The model chip names the model once the conversation has started; an agent that lists its
    // models offers them to pick.
    assert.equal(await textOf(`${pane(chat)} .chat-model-chip`), agent.modelChip);
    if (agent.models) {
      await app.click(`${pane(chat)} .chat-model-chip`);
      assert.deepEqual(await waitFor(async () => (await menuRows()).length > 0 && menuRows(), "the models"), agent.models);
      assert.equal(await checkedRow(), agent.modelChip);
      await pickRow(agent.models[0]);
      await waitFor(async () => (await textOf(`${pane(chat)} .chat-model-chip`)) === agent.models[0], "the model picked");
    } else {
      assert.equal(await app.script("return document.querySelector(arguments[0]).tagName", `${pane(chat)} .chat-model-chip`), "SPAN");
    }
    await app.screenshot(agent.screenshot);

    // A slash lists the agent's own commands; Enter takes one, and it goes to the agent as typed.
    await app.type(input, "/squ");
    const suggested = `${pane(chat)} .chat-suggest`;
    if (agent.command) {
      const listed = await waitFor(async () => {
        const t = await textOf(suggested);
        return t.includes("Commands") && t;
      }, "the agent's commands");
      assert.match(listed, new RegExp(`^Commands\\s+/${agent.command.name}\\s+${agent.command.description}`));
      await app.type(input, Key.ENTER);
      assert.equal(await app.script("return document.querySelector(arguments[0]).value", input), `/${agent.command.name} `);
      await app.type(input, Key.ENTER);
      await waitFor(async () => (await textOf(pane(chat))).includes(`You said: /${agent.command.name}`), "the command's reply");
      await settled(chat, `${agent.label}'s reply to the command`);
    } else {
      await app.frames(4);
      assert.equal((await app.all(suggested)).length, 0);
      await app.script("const f = document.querySelector(arguments[0]); f.select(); document.execCommand('delete')", input);
      await waitFor(async () => (await app.script("return document.querySelector(arguments[0]).value", input)) === "", "the field cleared");
    }

    // A command that asks first: its card shows the command, and a click on Allow runs it.
    await send(chat, "please approve");
    await app.element(`${pane(chat)} ${tid("chat-ask")}`);
    const card = await textOf(`${pane(chat)} [data-testid=chat-ask]`);
    assert.match(card, /Run this command\?[\s\S]*\$ echo hi/);
    if (agent.reason) assert.match(card, agent.reason);
    assert.match(card, new RegExp(`Deny[\\s\\S]*${agent.always}[\\s\\S]*Allow`));
    assert.equal(await app.script("return document.querySelector(arguments[0]).placeholder", input), "Enter to allow — or type to reply instead");
    await app.screenshot(`${agent.screenshot}-approval`);
    await app.click(`${pane(chat)} ${tid("chat-allow")}`);
    await waitFor(async () => (await app.all(`${pane(chat)} ${tid("chat-ask")}`)).length === 0, "the card to go");
    let m = await settled(chat, `${agent.label}'s approved command`);
    const approved = lastTool(m);
    assert.deepEqual([approved.name, approved.status, approved.output.trim()], ["Bash", "done", "hi"]);
    assert.equal(await app.script("return [...document.querySelectorAll(arguments[0])].at(-1).dataset.state", `${pane(chat)} .chat-cmds`), "done");

    // Denied on its card, the command doesn't run and its block says so.
    await send(chat, "approve once more");
    await app.element(`${pane(chat)} ${tid("chat-ask")}`);
    await clickButton("Deny");
    m = await settled(chat, `${agent.label}'s denied command`);
    const denied = lastTool(m);
    assert.deepEqual([denied.status, denied.output], ["error", agent.declined]);
    assert.equal(await app.script("return [...document.querySelectorAll(arguments[0])].at(-1).dataset.state", `${pane(chat)} .chat-cmds`), "error");

    // A picture attached to a message reaches the agent, and the message shows it.
    await app.script(`window.dispatchEvent(new CustomEvent("caldrow:chat-attach", { detail: { sessionId: arguments[0], paths: [arguments[1]] } }))`, chat, picture);
    await app.element(`${pane(chat)} ${tid("chat-waiting-images")} img`);
    await send(chat, "what is this");
    await waitFor(async () => (await textOf(pane(chat))).includes("You said: what is this [1 picture]"), "the agent to see the picture");
    await settled(chat, `${agent.label}'s reply to the picture`);
    assert.equal((await app.all(`${pane(chat)} .chat-user .chat-images img`)).length, 1);

    // A reply that goes on until stopped: it shows while it streams; leaving for the terminal asks
    // first, and the stop button (or Escape in the composer) ends the turn without an error.
    await send(chat, "slow please");
    await app.element(`${pane(chat)} ${tid("chat-working")}`);
    await waitFor(async () => (await textOf(`${pane(chat)} .chat-text.is-streaming`)).includes("You said:"), "the reply streaming");
    await app.type(input, "and then");
    assert.equal(await app.script("return document.querySelector(arguments[0]).title", `${pane(chat)} ${tid("chat-send")}`), "Send — runs after the current turn");
    await app.type(input, Key.ENTER);
    await waitFor(async () => (await textOf(pane(chat))).includes("and then"), "the message sent while working");
    if (agent.steers) await waitFor(async () => (await app.all(`${pane(chat)} .chat-user.is-queued`)).length === 0, "the message steered in");
    else assert.match(await textOf(`${pane(chat)} .chat-user.is-queued`), /and then[\s\S]*Queued/);
    await app.click(`${pane(chat)} .chat-folderbar button[title^="Exit ${agent.label}"]`);
    const confirm = await textOf(`${tid("confirm-dialog")}`);
    assert.match(confirm, new RegExp(`Stop ${agent.label} and go back to the terminal\\?[\\s\\S]*${agent.label} is still working\\. The conversation is saved in ${agent.label}'s history\\.`));
    await app.click(tid("confirm-cancel"));
    await waitFor(async () => (await app.all(tid("confirm-dialog"))).length === 0, "the question to close");
    assert.equal((await model(chat)).phase, "working");
    if (agent.stopWith === "button") await app.click(`${pane(chat)} ${tid("chat-stop")}`);
    else await app.type(input, Key.ESCAPE);
    if (!agent.steers) await waitFor(async () => (await textOf(pane(chat))).includes("You said: and then"), "the queued message answered");
    m = await settled(chat, `${agent.label}'s stopped turn`);
    assert.equal((await app.all(`${pane(chat)} .chat-user.is-queued`)).length, 0);
    const stop = m.items.findLastIndex((i) => i.kind === "user");
    assert.deepEqual(m.items.slice(stop).filter((i) => i.kind === "notice" && i.tone === "error").map((i) => i.text), []);
    assert.equal((await app.all(`${pane(chat)} ${tid("chat-working")}`)).length, 0);
    await app.element(`${pane(chat)} ${tid("chat-send")}`);

    // A new conversation asks first, and says where this one stays.
    await app.click(`${pane(chat)} ${tid("chat-more")}`);
    await pickRow("New conversation");
    assert.match(await textOf(tid("confirm-dialog")), new RegExp(`${agent.label} starts fresh in ~/projects/lab\\. This conversation stays in ${agent.label}'s history\\.`));
    await app.click(tid("confirm-cancel"));
    await waitFor(async () => (await app.all(tid("confirm-dialog"))).length === 0, "the question to close");

    // The permission mode chip switches the agent's mode; a mode the agent lacks is refused in the chat.
    assert.equal(await textOf(`${pane(chat)} ${tid("chat-mode")}`), "Ask");
    await pickMode(chat, "Plan");
    await waitFor(async () => (await model(chat)).permissionMode === "plan", "plan mode");
    assert.equal(await textOf(`${pane(chat)} ${tid("chat-mode")}`), "Plan");
    if (agent.refusedMode) {
      const [label, notice] = agent.refusedMode;
      await pickMode(chat, label);
      await waitFor(async () => (await textOf(pane(chat))).includes(notice), "the refusal in the chat");
      assert.equal((await model(chat)).permissionMode, "plan");
    }
    await pickMode(chat, "Ask");
    await waitFor(async () => (await model(chat)).permissionMode === "default", "ask mode");

    // Restarted in a new process, the agent reopens the conversation and it shows again.
    const first = started().pid;
    const conversation = m.sessionId;
    if (agent.restartFrom === "menu") {
      await app.click(`${pane(chat)} ${tid("chat-more")}`);
    } else {
      process.kill(first, "SIGKILL");
      await app.element(`${pane(chat)} .chat-exited`);
      assert.equal((await model(chat)).items.at(-1).text, `${agent.label} exited (signal SIGKILL).`);
    }
    await clickButton(`Restart ${agent.label}`);
    await waitFor(() => fs.existsSync(record) && started().pid !== first, `a new ${agent.label} process`);
    await waitFor(() => !isRunning(first), `the first ${agent.label} process to end`);
    m = await waitFor(async () => {
      const x = await model(chat);
      return x.phase === "ready" && x.items.some((i) => i.kind === "text" && i.text.includes("You said: hello there")) && x;
    }, "the conversation back");
    assert.equal(m.sessionId, conversation);
    await waitFor(async () => (await textOf(pane(chat))).includes("hello there"), "the earlier message in the view");
    await send(chat, "one more");
    m = await settled(chat, `${agent.label}'s reply in the reopened conversation`);
    assert.equal(m.sessionId, conversation);
    assert.ok(m.items.some((i) => i.kind === "text" && i.text.includes("You said: one more")));
    assert.equal(Object.values(m.tools).filter((t) => t.name === "Bash" && t.status === "done").length, agent.bashAfterReopen);

    // Exit: the agent stops and the session shows its terminal again.
    const second = started().pid;
    await app.click(`${pane(chat)} .chat-folderbar button[title^="Exit ${agent.label}"]`);
    await waitFor(() => !isRunning(second), `the ${agent.label} process to end`);
    await waitFor(async () => !(await visible(pane(chat))), "the chat to give way to the terminal");
    // The terminal takes the keyboard once it shows; a menu the next test opened before that would close.
    await waitFor(
      () => app.script("return !!document.activeElement?.closest(`[data-testid=terminal-${arguments[0]}]`)", chat),
      "the session's terminal to take the keyboard",
    );
  });
}

test("a signed-out Codex chat shows its sign-in card and goes on once signed in", async () => {
  fs.writeFileSync(signedOut, "");
  const chat = await newChat("codex");
  const card = await waitFor(async () => {
    const t = await textOf(`${pane(chat)} .chat-ask-auth`);
    return t.includes("Log in to Codex to start") && t;
  }, "the sign-in card");
  // The card tells how Codex signs in, not how Claude does.
  assert.match(card, /Sign in with your ChatGPT account, on a plan that includes Codex, or use an OpenAI API key\./);
  assert.doesNotMatch(card, /Console account|this computer is signed in/);
  await app.screenshot("chat-codex-sign-in");
  await clickButton("Log in with Codex");
  await waitFor(async () => (await textOf(pane(chat))).includes("Logged in to Codex as fake@example.com."), "the login to finish");
  await waitFor(async () => (await app.all(`${pane(chat)} .chat-ask-auth`)).length === 0, "the card to go");
  assert.equal(fs.existsSync(signedOut), false);
  await send(chat, "after login");
  const m = await settled(chat, "the first reply after signing in");
  assert.ok(m.items.some((i) => i.kind === "text" && i.text === "You said: after login"));
});

test("an agent that isn't installed is folded in the menu, and its chat says how to install it", async () => {
  const chat = await newChat("copilot", {
    unfold: true,
    look: async () => assert.ok((await menuRows()).includes("New GitHub Copilot CLI chat — Not installed — the chat shows how")),
  });
  await app.element(`${pane(chat)} .chat-exited`);
  // Shown alone: in full view, or as the one block of a stage whose stacked chats are too low for
  // their transcripts (then its tab is the chosen one).
  if ((await app.all(tid("block-tab"))).length === 0) await app.click(`[data-testid=block][data-session-id="${chat}"] ${tid("block-full")}`);
  await app.element(`[data-testid=block][data-session-id="${chat}"]`);
  const shown = await textOf(pane(chat));
  assert.match(shown, /GitHub Copilot CLI isn't installed\. Install GitHub Copilot CLI with npm: npm install -g @github\/copilot/);
  assert.match(await textOf(`${pane(chat)} .chat-exited`), /Install GitHub Copilot CLI[\s\S]*Try again/);
  await app.screenshot("chat-agent-missing");

  // "Install" shows the chat's own terminal in the drawer, focused, with the command typed and
  // waiting for the user's Enter.
  await clickButton("Install GitHub Copilot CLI");
  const line = await page.terminalLine(app, chat, /npm install -g @github\/copilot\s*$/);
  assert.doesNotMatch(line, /npm install -g @github\/copilot\s*\n[\s\S]*\S/, "the command was run");
  await waitFor(
    () => app.script("return !!document.activeElement?.closest(arguments[0])", `[data-testid=chat-session]:has(${pane(chat)}) .chat-drawer-body`),
    "the drawer's terminal to have the focus",
  );
  await app.screenshot("chat-agent-install");
});
