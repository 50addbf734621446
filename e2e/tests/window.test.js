// The window's life: the launcher badge reaches the session bus, the global shortcut hides and
// shows the window, the web process collects the page's garbage when asked, local storage and the
// window's size and place survive a restart, a command typed as the window of a later start
// appears runs in the terminal it opens on, a web process that dies under the page is replaced,
// and closing the window ends the program within 3 s.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ARTIFACTS, binaryPath, childrenOf, isRunning, removeHome, startApp, tid, waitFor } from "../lib/app.js";
import { terminalLine, terminalText } from "../lib/page.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-window-"));
let app;
before(async () => {
  app = await startApp({ home });
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

const visibility = () => app.script("return document.visibilityState");

test("the launcher badge reaches the session bus as the launcher-entry signal", async () => {
  // A listener on this session's bus, as a dock would be.
  const monitor = spawn("dbus-monitor", ["--session", "type='signal',interface='com.canonical.Unity.LauncherEntry'"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let heard = "";
  monitor.stdout.on("data", (chunk) => (heard += chunk.toString()));
  try {
    // Turning into a monitor gives up its own name; from then on it hears the bus.
    await waitFor(() => heard.includes("member=NameLost"), "the listener to start");
    // What the page's attention tracker sends: a count of waiting workspaces, then none.
    const updates = () => heard.split(/^signal /m).filter((s) => s.includes("member=Update"));
    for (const count of [2, null]) {
      const before = updates().length;
      assert.deepEqual(await app.invoke("plugin:window|set_badge_count", { count }), { ok: true, value: null });
      // dbus-monitor may hand over a signal's head and its arguments in separate chunks.
      await waitFor(() => updates().length > before && /"count-visible"\s+variant\s+boolean/.test(updates().at(-1)), "the signal");
    }
    const [shown, cleared] = updates().slice(-2);
    for (const update of [shown, cleared]) assert.match(update, /string "application:\/\/dev\.caldrow\.app\.desktop"/);
    assert.match(shown, /string "count"\s+variant\s+int64 2/);
    assert.match(shown, /string "count-visible"\s+variant\s+boolean true/);
    assert.match(cleared, /string "count"\s+variant\s+int64 0/);
    assert.match(cleared, /string "count-visible"\s+variant\s+boolean false/);
  } finally {
    monitor.kill("SIGTERM");
  }
});

test("the global shortcut hides the focused window and shows it again", async () => {
  execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
  execFileSync("xdotool", ["key", "ctrl+shift+grave"]);
  await waitFor(async () => (await visibility()) === "hidden", "the window to hide");
  execFileSync("xdotool", ["key", "ctrl+shift+grave"]);
  await waitFor(async () => (await visibility()) === "visible", "the window to show");
  await waitFor(() => app.script("return document.hasFocus()"), "the shown window to take the focus");
});

test("the web process gives the page a full collection, which frees what the page let go", async () => {
  assert.equal(await app.script("return typeof window.__CALDROW_COLLECT__"), "function");
  // Each step is a script of its own: a weak reference read in a task keeps its object to the
  // task's end. An object that outlived a collection is old, which only a full collection frees:
  // the frequent young collections leave it, as they left a closed terminal.
  await app.script("window.__e2eHeld = { rows: new Array(1_000_000).fill(7) }; window.__e2eLetGo = new WeakRef(window.__e2eHeld)");
  await app.script("window.__CALDROW_COLLECT__(); delete window.__e2eHeld");
  await sleep(1000);
  assert.equal(await app.script("return window.__e2eLetGo.deref() !== undefined"), true, "an old object let go waits for a full collection");
  assert.equal(await app.script("window.__CALDROW_COLLECT__(); return window.__e2eLetGo.deref() === undefined"), true);
});

test("local storage, and the window's size and place, survive a restart", async () => {
  await app.script("localStorage.setItem('caldrow.e2e.v1', 'kept')");
  const placed = { x: 60, y: 40, width: 1000, height: 640 };
  await app.driver.manage().window().setRect(placed);
  const saved = path.join(home, "Library/Application Support/Caldrow/window-state.json");
  await waitFor(() => fs.existsSync(saved) && JSON.parse(fs.readFileSync(saved, "utf8")).width === placed.width, "the window's size to be saved");
  await app.stop();
  app = await startApp({ home });
  assert.equal(await app.script("return localStorage.getItem('caldrow.e2e.v1')"), "kept");
  assert.deepEqual(await app.driver.manage().window().getRect(), placed);
});

test("a command typed as a later start's window appears runs in the terminal it opens on, which shows it", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-typed-"));
  const id = "typed-at-start";
  await app.freshHome();
  const made = await app.invoke("workspace_create", { name: "Typed", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
  assert.ok(made.ok, made.error);
  await app.reloadOnSessions([{ id, workspaceId: made.value.id }]);
  await waitFor(async () => ((await terminalText(app, id)) ?? "").trim(), "the shell's prompt");
  await app.stop();
  app = null;

  // As a user starts it, typing the moment the window is there: before the page has loaded.
  const child = spawn(binaryPath(), [], { cwd: dir, env: { ...process.env, HOME: home, SHELL: "/bin/bash" }, stdio: "ignore" });
  const ended = new Promise((resolve) => child.on("exit", resolve));
  try {
    const window = execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--class", "caldrow"], { encoding: "utf8" }).trim().split("\n")[0];
    execFileSync("xdotool", ["windowfocus", window]);
    execFileSync("xdotool", ["type", "--delay", "8", "echo typed-$((6*7)) > made-at-start\n"]);
    await waitFor(() => fs.existsSync(path.join(dir, "made-at-start")), "the command typed as the window appeared to run", 10_000, 10);
    assert.equal(fs.readFileSync(path.join(dir, "made-at-start"), "utf8"), "typed-42\n");
  } finally {
    child.kill("SIGTERM");
    await ended;
  }

  // The terminal showed it, and keeps it: the next start replays it.
  app = await startApp({ home });
  await app.element(tid("session-view", `[data-session-id="${id}"][data-shown=true]`));
  await terminalLine(app, id, /echo typed-\$\(\(6\*7\)\) > made-at-start$/);
  fs.rmSync(dir, { recursive: true, force: true });
});

// Started by hand: WebDriver gives up on a view whose web process died.
test("a web process that dies under the page is replaced, and the window shows the page again", async () => {
  await app.stop();
  app = null;
  const webProcesses = (pid) => childrenOf(pid).filter((p) => fs.readFileSync(`/proc/${p}/comm`, "utf8").startsWith("WebKitWebProces"));
  const child = spawn(binaryPath(), [], { env: { ...process.env, HOME: home }, stdio: ["ignore", "ignore", "pipe"] });
  let said = "";
  child.stderr.on("data", (chunk) => (said += chunk.toString()));
  const ended = new Promise((resolve) => child.on("exit", resolve));
  try {
    const window = () => execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Caldrow$"], { encoding: "utf8" }).trim().split("\n")[0];
    window();
    await waitFor(() => webProcesses(child.pid).length === 1, "the page's web process");
    const [first] = webProcesses(child.pid);
    await sleep(2000);
    process.kill(first, "SIGKILL");
    await waitFor(() => said.includes("the page's process crashed; loading the page again"), "the window to say it loads the page again");
    await waitFor(() => webProcesses(child.pid).some((p) => p !== first), "a new web process");
    // Drawn again: the window is not one flat colour.
    const shot = path.join(home, "page-back.png");
    await waitFor(() => {
      execFileSync("import", ["-window", window(), shot]);
      return Number(execFileSync("convert", [shot, "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" })) > 0.02;
    }, "the page to be drawn again", 20_000, 500);
    fs.copyFileSync(shot, path.join(ARTIFACTS, "window-page-back-after-web-process-died.png"));
  } finally {
    child.kill("SIGTERM");
    await ended;
  }
  app = await startApp({ home });
});

test("closing the window ends the program within 3 s", async () => {
  const pid = app.pid;
  assert.ok(isRunning(pid));
  const started = Date.now();
  await app.driver.close().catch(() => {});
  await waitFor(() => !isRunning(pid), "the program to end", 3000, 20);
  assert.ok(Date.now() - started <= 3000);
});
