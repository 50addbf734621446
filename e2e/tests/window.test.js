// The window's life: the launcher badge reaches the session bus, the global shortcut hides and
// shows the window, the web process collects the page's garbage when asked, local storage and the
// window's size and place survive a restart, a command typed as the window of a later start
// appears runs in the terminal it opens on, a web process that dies under the page ends no program
// (and one that keeps dying gets the window's own face), and closing the window ends the program
// within 3 s.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { ARTIFACTS, binaryPath, engineProcessesOf, isRunning, removeHome, startApp, tid, waitFor } from "../lib/app.js";
import { terminalLine, terminalText } from "../lib/page.js";
import { fakeClaudePath } from "../lib/chat.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-window-"));
// A real click at a point of the window `win` (xdotool's id).
const clickAt = (win, { x, y }) => execFileSync("xdotool", ["mousemove", "--window", win, String(x), String(y), "click", "1"]);
// The fake Claude and the fake Codex app-server.
const agentsPath = fakeClaudePath(home);
fs.symlinkSync(path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../tests/fakes/agents/codex"), path.join(home, "bin", "codex"));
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
  app = await startApp({ home, env: { PATH: agentsPath } });
  await app.element(tid("session-view", `[data-session-id="${id}"][data-shown=true]`));
  await terminalLine(app, id, /echo typed-\$\(\(6\*7\)\) > made-at-start$/);
  fs.rmSync(dir, { recursive: true, force: true });
});

// Started by hand: WebDriver gives up on a view whose web process died. A crash is not the user's
// Reload: the loop running in the terminal goes on, and the page loaded in its place shows it as
// it counts on; so does the fake Claude's turn in the chat beside it, whose reply the new page
// shows to its end, and the fake Codex's beside that, whose question the new page asks again and
// whose answer reaches the agent that asked. A page that keeps crashing gets the window's own
// face, whose Reload loads it again.
test("a web process that dies under the page ends no program, and one that keeps dying gets the window's own face", async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-crash-"));
  const id = "loop-across-crash";
  const chatId = "chat-across-crash";
  const codexId = "codex-across-crash";
  // Wide enough for both chats beside the terminal, as the next start's window is then too.
  const saved = path.join(home, "Library/Application Support/Caldrow/window-state.json");
  await app.driver.manage().window().setRect({ x: 0, y: 0, width: 1280, height: 800 });
  await waitFor(() => fs.existsSync(saved) && JSON.parse(fs.readFileSync(saved, "utf8")).width === 1280, "the window's size to be saved");
  const made = await app.invoke("workspace_create", { name: "Crash", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
  assert.ok(made.ok, made.error);
  await app.reloadOnSessions([
    { id, workspaceId: made.value.id },
    { id: chatId, workspaceId: made.value.id, cwd: dir, agentView: "chat" },
    { id: codexId, workspaceId: made.value.id, cwd: dir, agentView: "chat", chatAgent: "codex" },
  ]);
  await waitFor(async () => ((await terminalText(app, id)) ?? "").trim(), "the shell's prompt");
  // Where each chat's input is in the window (the page's place is below the window's menu bar),
  // and where the first chat ends: the terminal is right of it.
  const inWindow = (xy) => {
    const win = execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Caldrow$"], { encoding: "utf8" }).trim().split("\n")[0];
    const height = Number(/HEIGHT=(\d+)/.exec(execFileSync("xdotool", ["getwindowgeometry", "--shell", win], { encoding: "utf8" }))[1]);
    return { win, x: xy.x, y: xy.y + height - xy.inner };
  };
  const inputOf = (session) =>
    waitFor(
      () =>
        app.script(
          `const input = document.querySelector('[data-session-id="${session}"] [data-testid=chat-input]')?.getBoundingClientRect();
           return input ? { x: Math.round(input.x + 40), y: Math.round(input.y + input.height / 2), inner: window.innerHeight } : null`,
        ),
      `the input of ${session}`,
    ).then(inWindow);
  const chatInput = await inputOf(chatId);
  const codexInput = await inputOf(codexId);
  const chatRight = await app.script(`return Math.round(document.querySelector('[data-session-id="${chatId}"] [data-testid=chat-view]').getBoundingClientRect().right)`);
  // How a user reaches the Codex chat's Allow from its input by keys: as many Shift+Tabs as here.
  const allowOf = `document.querySelector('[data-session-id="${codexId}"] [data-testid=chat-allow]')`;
  execFileSync("xdotool", ["windowfocus", "--sync", codexInput.win]);
  clickAt(codexInput.win, codexInput);
  await sleep(300);
  execFileSync("xdotool", ["type", "--delay", "8", "please approve"]);
  execFileSync("xdotool", ["key", "Return"]);
  await waitFor(() => app.script(`return !!${allowOf}`), "the Codex chat's question");
  clickAt(codexInput.win, codexInput);
  let tabsToAllow = 0;
  while (!(await app.script(`return document.activeElement === ${allowOf}`))) {
    assert.ok(++tabsToAllow <= 12, "Allow is reached from the input by Shift+Tab");
    execFileSync("xdotool", ["key", "shift+Tab"]);
    await sleep(100);
  }
  execFileSync("xdotool", ["key", "Return"]);
  await waitFor(() => app.script(`return !${allowOf}`), "the Codex chat's question to be answered");
  // The terminal has the keyboard again, as the next start's first view.
  const terminal = inWindow(
    await app.script(`const r = document.querySelector('[data-session-id="${id}"]').getBoundingClientRect();
      return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2), inner: window.innerHeight }`),
  );
  clickAt(terminal.win, terminal);
  const record = path.join(home, "Library/Application Support/Caldrow/start-terminal.json");
  await waitFor(() => fs.existsSync(record) && JSON.parse(fs.readFileSync(record, "utf8")).id === id, "the terminal to be the one the next start opens on");
  await app.stop();
  app = null;

  const webProcesses = (pid) => engineProcessesOf(pid, "WebProces");
  // A turn the fake Claude stops halfway through until the test lets it go on.
  const gate = path.join(dir, "..", `${path.basename(dir)}-gate`);
  const agentRecord = path.join(home, "agent.json");
  const controlLog = path.join(home, "agent-control.jsonl");
  // The fake Codex keeps its start and what it reads apart from the fake Claude's.
  const codexRecord = path.join(home, "codex.json");
  const codexLog = path.join(home, "codex-read.jsonl");
  const codexRead = () => (fs.existsSync(codexLog) ? fs.readFileSync(codexLog, "utf8") : "").split("\n").filter(Boolean).map((l) => JSON.parse(l));
  const claudeEnv = { PATH: agentsPath, FAKE_CODEX_RECORD: codexRecord, FAKE_CODEX_LOG: codexLog, FAKE_AGENT_LONG_REPLY: "1600", FAKE_AGENT_DELTA_CHARS: "20", FAKE_AGENT_REPLY_GATE: gate, FAKE_AGENT_RECORD: agentRecord, FAKE_AGENT_CONTROL_LOG: controlLog };
  const child = spawn(binaryPath(), [], { cwd: dir, env: { ...process.env, HOME: home, SHELL: "/bin/bash", ...claudeEnv }, stdio: ["ignore", "ignore", "pipe"] });
  // The fake Claude's transcript of the chat's conversation.
  const transcript = () => {
    const found = [];
    const walk = (d) => {
      for (const e of fs.existsSync(d) ? fs.readdirSync(d, { withFileTypes: true }) : []) {
        if (e.isDirectory()) walk(path.join(d, e.name));
        else if (e.name.endsWith(".jsonl") && e.name !== path.basename(controlLog)) found.push(fs.readFileSync(path.join(d, e.name), "utf8"));
      }
    };
    walk(home);
    return found.join("");
  };
  // The chat's hellos to its agent (a usage probe beside it says a plainer one).
  const initializes = () => (fs.existsSync(controlLog) ? fs.readFileSync(controlLog, "utf8") : "").split("\n").filter((l) => l.includes('"initialize"') && l.includes("sdkMcpServers")).length;
  let said = "";
  child.stderr.on("data", (chunk) => (said += chunk.toString()));
  const ended = new Promise((resolve) => child.on("exit", resolve));
  // The loop's shell and its count, as it writes them.
  const counted = () => {
    const [shell, count] = (fs.existsSync(path.join(dir, "count")) ? fs.readFileSync(path.join(dir, "count"), "utf8") : "").trim().split(" ").map(Number);
    return { shell, count: count || 0 };
  };
  const window = () => execFileSync("xdotool", ["search", "--sync", "--onlyvisible", "--name", "^Caldrow$"], { encoding: "utf8" }).trim().split("\n")[0];
  const picture = (name) => {
    const shot = path.join(home, name);
    execFileSync("import", ["-window", window(), shot]);
    return shot;
  };
  const drawn = (shot) => Number(execFileSync("convert", [shot, "-colorspace", "gray", "-format", "%[fx:standard_deviation]", "info:"], { encoding: "utf8" })) > 0.02;
  // Kills the page's web process once it has one, and answers the killed one.
  const killWebProcess = async (not = []) => {
    await waitFor(() => webProcesses(child.pid).some((p) => !not.includes(p)), "the page's web process");
    const [live] = webProcesses(child.pid).filter((p) => !not.includes(p));
    await sleep(1500);
    process.kill(live, "SIGKILL");
    return live;
  };
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  try {
    execFileSync("xdotool", ["windowfocus", window()]);
    execFileSync("xdotool", ["type", "--delay", "8", 'i=0; while :; do i=$((i+1)); echo "tick $i"; echo "$$ $i" > count; sleep 0.2; done\n']);
    await waitFor(() => counted().count >= 3, "the loop to count");
    const { shell } = counted();
    // A message to the chat, whose agent stops halfway through its reply.
    await waitFor(() => initializes() === 1, "the chat's agent to start");
    clickAt(window(), chatInput);
    await sleep(300);
    execFileSync("xdotool", ["type", "--delay", "8", "Write a long answer"]);
    execFileSync("xdotool", ["key", "Return"]);
    await waitFor(() => transcript().includes("Write a long answer"), "the agent's turn to start");
    const agent = JSON.parse(fs.readFileSync(agentRecord, "utf8")).pid;
    // And one to the Codex chat, whose agent asks before it runs a command.
    await waitFor(() => codexRead().some((m) => m.method === "initialize"), "the Codex chat's agent to start");
    const codex = JSON.parse(fs.readFileSync(codexRecord, "utf8")).pid;
    clickAt(window(), codexInput);
    await sleep(300);
    execFileSync("xdotool", ["type", "--delay", "8", "please approve this"]);
    execFileSync("xdotool", ["key", "Return"]);
    await waitFor(() => codexRead().some((m) => m.method === "turn/start"), "the Codex chat's turn to start");
    await sleep(1000);

    const killed = [await killWebProcess()];
    await waitFor(() => said.includes("the page's process crashed; loading the page again"), "the window to say it loads the page again");
    await waitFor(() => webProcesses(child.pid).some((p) => !killed.includes(p)), "a new web process");
    await waitFor(() => drawn(picture("page-back.png")), "the page to be drawn again", 20_000, 500);
    // The terminal's screen and the notice that the page was restarted, drawn by now.
    await sleep(1500);
    fs.copyFileSync(picture("page-back.png"), path.join(ARTIFACTS, "window-page-back-after-web-process-died.png"));
    const atReturn = counted();
    assert.equal(atReturn.shell, shell, "the loop runs in the shell it was typed into");
    await waitFor(() => counted().count >= atReturn.count + 10, "the loop to count on after the page returned");
    // And the page shows it counting: the lines right of the chat, above the notice, scrolled on.
    // Each then shows another number, though a count ten on changes only the tens digit of each
    // (some 60 pixels a line, 900 in all), while a cursor's blink is a cell's worth (some 130).
    const newLines = Number(
      execFileSync("sh", ["-c", `compare -metric AE -crop 1000x400+${chatRight}+0 "$0" "$1" null: 2>&1 || true`, path.join(ARTIFACTS, "window-page-back-after-web-process-died.png"), picture("counting.png")], { encoding: "utf8" }).trim().split(" ")[0],
    );
    assert.ok(newLines > 400, `the terminal drew ${newLines} pixels anew`);

    // The chat's agent worked on: the reply it lets go on now ends in the new page, which adopted
    // the same agent (whose hello it reads once its turn is over).
    fs.writeFileSync(gate, "");
    await waitFor(() => transcript().includes("tool_result"), "the agent's turn to end");
    await waitFor(() => initializes() === 2, "the new page's hello to the agent it adopted");
    await sleep(1000);
    fs.copyFileSync(picture("chat-after.png"), path.join(ARTIFACTS, "window-chat-reply-ends-after-web-process-died.png"));
    assert.equal(JSON.parse(fs.readFileSync(agentRecord, "utf8")).pid, agent, "the chat's agent is the one the turn began in");
    assert.ok(isRunning(agent), "the chat's agent runs on");

    // The Codex chat's agent waited on its question all the while, and the new page asks it again:
    // the user's answer there, by keys, is the one the agent gets.
    fs.copyFileSync(picture("codex-asks.png"), path.join(ARTIFACTS, "window-codex-asks-again-after-web-process-died.png"));
    clickAt(window(), codexInput);
    await sleep(300);
    for (let i = 0; i < tabsToAllow; i++) execFileSync("xdotool", ["key", "shift+Tab"]);
    execFileSync("xdotool", ["key", "Return"]);
    await waitFor(() => codexRead().some((m) => m.result?.decision === "accept"), "the answer to reach the Codex agent");
    await sleep(1000);
    fs.copyFileSync(picture("codex-answered.png"), path.join(ARTIFACTS, "window-codex-answered-after-web-process-died.png"));
    assert.equal(JSON.parse(fs.readFileSync(codexRecord, "utf8")).pid, codex, "the Codex agent is the one that asked");
    assert.ok(isRunning(codex), "the Codex agent runs on");
    assert.equal(codexRead().filter((m) => m.method === "initialize").length, 1, "the new page spoke on to the agent rather than start it again");

    // Dying as it loads, again and again: three loads a minute, then the window's own face.
    for (let i = 0; i < 3; i++) killed.push(await killWebProcess(killed));
    await waitFor(() => said.includes("again; the window says so and loads the page once more in"), "the window to stop loading the page");
    await sleep(500);
    fs.copyFileSync(picture("keeps-crashing.png"), path.join(ARTIFACTS, "window-page-keeps-crashing.png"));
    const atFace = counted();
    // Its Reload has the keyboard.
    execFileSync("xdotool", ["windowfocus", "--sync", window()]);
    execFileSync("xdotool", ["key", "Return"]);
    await waitFor(() => webProcesses(child.pid).some((p) => !killed.includes(p)), "the Reload to load the page again");
    await waitFor(() => drawn(picture("page-back.png")), "the page to be drawn again", 20_000, 500);
    await waitFor(() => counted().count >= atFace.count + 5, "the loop to count on after the Reload");
    assert.equal(counted().shell, shell);
  } finally {
    child.kill("SIGTERM");
    await ended;
  }

  // What the terminal was shown, kept at the quit: one count from its start to the quit, with no
  // restore and no new shell between.
  app = await startApp({ home });
  const text = await terminalLine(app, id, /^tick \d+$/);
  const lines = text.split("\n").map((l) => l.trimEnd());
  const ticks = lines.flatMap((l) => (/^tick (\d+)$/.exec(l) ? [Number(/^tick (\d+)$/.exec(l)[1])] : []));
  assert.ok(ticks.length > 20, text);
  assert.deepEqual(ticks, ticks.map((_, i) => ticks[0] + i), text);
  const between = lines.slice(lines.indexOf(`tick ${ticks[0]}`), lines.indexOf(`tick ${ticks.at(-1)}`)).join("\n");
  assert.doesNotMatch(between, /scrollback restored|session exited/, text);
  fs.rmSync(dir, { recursive: true, force: true });
});

test("closing the window ends the program within 3 s", async () => {
  // The test before ends with the program started again, unless it failed on the way.
  app ??= await startApp({ home });
  const pid = app.pid;
  assert.ok(isRunning(pid));
  const started = Date.now();
  await app.driver.close().catch(() => {});
  await waitFor(() => !isRunning(pid), "the program to end", 3000, 20);
  assert.ok(Date.now() - started <= 3000);
});
