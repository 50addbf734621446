// The command history palette in the real window: a command run in one terminal is found from
// another with the key, typed into it, and run with Ctrl+Enter; with no terminal on screen a pick
// is copied instead; the command palette's entry opens it too. Home's group sheet gathers workspaces
// into a group, and the title bar's Tasks link and search button work. One app start.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { Key } from "selenium-webdriver";
import { startApp, tid, waitFor, removeHome } from "../lib/app.js";
import { call, pageKey, terminalLine, terminalText, typeInto } from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-palettes-"));
const folder = path.join(home, "projects", "alpha");
fs.mkdirSync(folder, { recursive: true });

let app;
let alpha;
let beta;

const shown = (css) => app.element(css).then((e) => app.script("return arguments[0].innerText", e));

async function newTerminal() {
  const before = new Set(await Promise.all((await app.all(tid("block"))).map((b) => b.getAttribute("data-session-id"))));
  await pageKey(app, "t");
  const id = await waitFor(async () => {
    for (const b of await app.all(tid("block"))) {
      const id = await b.getAttribute("data-session-id");
      if (!before.has(id)) return id;
    }
    return null;
  }, "a new terminal");
  await waitFor(async () => ((await terminalText(app, id)) ?? "").trim() !== "", "the shell's prompt");
  await waitFor(() => app.script("return !!document.activeElement?.closest('.terminal-view')"), "the terminal to take the focus");
  return id;
}

before(async () => {
  app = await startApp({ home });
  await app.element(tid("app-root"));
  alpha = (await call(app, "workspace_create", { name: "alpha", agent: "shell", color: "#7c9cff", cwd: folder, worktree: null })).id;
  beta = (await call(app, "workspace_create", { name: "beta", agent: "shell", color: "#8ee5a1", cwd: null, worktree: null })).id;
  await app.reload();
  await app.element(tid("app-root"));
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("with no history yet the palette says so", async () => {
  await app.chord(Key.CONTROL, "r");
  await app.element(tid("history-palette"));
  assert.equal(await shown(".quiet-palette-empty"), "No shell history yet — run something in a terminal first.");
  await app.chord(Key.ESCAPE);
  await app.count(tid("history-palette"), 0);
});

test("a command run in one terminal is found from another, typed in, and run with Ctrl+Enter", async () => {
  await app.click(tid("home-button"));
  await app.click(tid("home-row", `[data-workspace-id="${alpha}"]`));
  await app.element(tid("stage", `[data-workspace-id="${alpha}"]`));
  await app.click(tid("stage-new-terminal"));
  const first = await waitFor(async () => (await app.all(tid("block")))[0]?.getAttribute("data-session-id"), "the first terminal");
  await waitFor(async () => ((await terminalText(app, first)) ?? "").trim() !== "", "the shell's prompt");
  await typeInto(app, first, "echo hist-marker-$((6*7))\n");
  await terminalLine(app, first, "hist-marker-42");
  // The shell writes its history file when it ends.
  await typeInto(app, first, "exit\n");
  await waitFor(async () => {
    const answer = await call(app, "shell_history");
    return answer.some((e) => e.command === "echo hist-marker-$((6*7))" && e.workspaceId === alpha);
  }, "the command in the workspace's shell history");

  const second = await newTerminal();
  await pageKey(app, "r");
  await app.element(tid("history-palette"));
  await app.type(tid("history-palette-input"), "MARKER echo");
  const row = await app.element(tid("history-row", ".is-selected"));
  assert.equal(await shown(".quiet-palette-h"), "Matching commands");
  assert.deepEqual(
    await app.script("return [...arguments[0].querySelectorAll('mark.cpf-mark')].map((m) => m.textContent)", row),
    ["echo", "marker"],
  );
  // bash keeps no times unless asked to: the row names the workspace alone.
  assert.match(await app.script("return arguments[0].innerText", row), /\balpha$/m);
  await app.screenshot("history-palette");
  await app.type(tid("history-palette-input"), Key.ENTER);
  await app.count(tid("history-palette"), 0);
  // Typed, not run: the prompt line holds it, and no output line follows.
  await waitFor(async () => ((await terminalText(app, second)) ?? "").replace(/\n/g, "").includes("echo hist-marker-$((6*7))"), "the command on the prompt line");
  assert.ok(!(await terminalText(app, second)).split("\n").some((l) => l.trimEnd() === "hist-marker-42"));

  // Clear the line, then pick again with Ctrl+Enter: this time it runs.
  await typeInto(app, second, Key.chord(Key.CONTROL, "u"));
  await pageKey(app, "r");
  await app.type(tid("history-palette-input"), "hist-marker");
  await app.element(tid("history-row", ".is-selected"));
  await app.type(tid("history-palette-input"), Key.chord(Key.CONTROL, Key.ENTER));
  await terminalLine(app, second, "hist-marker-42");
});

test("with no terminal on screen a pick is copied, and the command palette opens the history too", async () => {
  await app.click(tid("home-button"));
  await app.element(tid("home"));
  await app.chord(Key.CONTROL, "k");
  await app.type(tid("command-palette-input"), "command history");
  await app.element(tid("palette-row", '[data-key="c:history"].is-selected'));
  await app.type(tid("command-palette-input"), Key.ENTER);
  await app.element(tid("history-palette"));
  assert.equal(await shown(".cpf-note"), "No session on screen — ↵ copies the command instead of typing it.");
  await app.type(tid("history-palette-input"), "hist-marker");
  await app.element(tid("history-row", ".is-selected"));
  await app.type(tid("history-palette-input"), Key.ENTER);
  assert.match(await app.toastSeen("Copied the command"), /No session on screen to type it into\./);
  assert.equal(await call(app, "read_clipboard_text"), "echo hist-marker-$((6*7))");

  await app.chord(Key.CONTROL, "r");
  await app.type(tid("history-palette-input"), "no-such-command");
  assert.equal(await shown(".quiet-palette-empty"), "No command matches “no-such-command”.");
  await app.chord(Key.ESCAPE);
});

test("Home's group sheet puts the checked workspaces into a new group and filters to it", async () => {
  await app.click(tid("home-button"));
  await app.click(tid("home-new-group"));
  await app.element(tid("group-sheet"));
  const create = await app.element(tid("group-save"));
  assert.equal(await create.isEnabled(), false);
  await app.type(tid("group-name"), "backend");
  for (const id of [alpha, beta]) await app.click(tid("group-member", `[data-workspace-id="${id}"]`));
  assert.equal(await create.getText(), "Create group");
  await app.screenshot("group-sheet");
  await create.click();
  await app.count(tid("group-sheet"), 0);
  await waitFor(async () => (await shown(".home-chip.is-on")).includes("backend"), "the new group's chip to be on");
  await app.screenshot("home-group");
  const list = await call(app, "workspace_list");
  assert.deepEqual(
    list.map((w) => [w.name, w.group]).sort(),
    [["alpha", "backend"], ["beta", "backend"]],
  );
});

test("the title bar's Tasks link opens the focused workspace's board, and its search button the command palette", async () => {
  await app.click(tid("home-row", `[data-workspace-id="${alpha}"]`));
  const link = await app.element(tid("title-tasks"));
  assert.equal(await link.getAttribute("data-tip"), "Tasks — this project's bugs, features and to-dos");
  await link.click();
  assert.equal(await (await app.element(tid("task-board"))).getAttribute("aria-label"), "Tasks — alpha");
  await app.chord(Key.ESCAPE);
  await app.count(tid("task-board"), 0);
  await app.click(tid("title-search"));
  await app.element(tid("command-palette"));
  await app.type(tid("command-palette-input"), "tasks in alpha");
  await app.element(tid("palette-row", '[data-key="c:tasks"].is-selected'));
  await app.chord(Key.ESCAPE);
  await app.count(tid("command-palette"), 0);
  await app.screenshot("title-bar");
});
