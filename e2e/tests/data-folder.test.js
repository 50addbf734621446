// A data folder something else has touched: a "hosts.json" cut short (a full disk, a crash) at
// start; a second Caldrow started on the same folder from another session bus, as a second login
// or an `ssh -X` session would, also while the folder is moved away; the folder moved away and
// back, as a backup step does; its parent moved and another Caldrow started in the path made
// again, with the page's web process dying meanwhile; a lock file that is a link.
// Screenshots of the notices and of each refused start's window go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import os from "node:os";
import path from "node:path";
import { ARTIFACTS, binaryPath, engineProcessesOf, removeHome, startApp, waitFor } from "../lib/app.js";

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-data-folder-"));
const data = path.join(home, "Library", "Application Support", "Caldrow");
const host = (n) => JSON.stringify({ id: `h${n}`, label: `Server ${n}`, hostname: `s${n}.example`, createdAt: n });
// Two whole hosts, then the third cut in the middle.
const hostsText = `{"groups":[{"name":"Work"}],"hosts":[${host(1)},${host(2)},${host(3).slice(0, 30)}`;

let app;

before(async () => {
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, "hosts.json"), hostsText);
  app = await startApp({ home });
  execFileSync("xdotool", ["windowsize", "--sync", app.windowId(), "860", "540"]);
});
after(async () => {
  await app?.stop();
  removeHome(home);
});

test("a damaged hosts file keeps the hosts before the damage and says where the original is", async () => {
  const text = await app.toastSeen("Couldn't read your hosts");
  const backups = fs.readdirSync(data).filter((name) => name.startsWith("hosts.json.corrupt-"));
  assert.equal(backups.length, 1);
  assert.equal(fs.readFileSync(path.join(data, backups[0]), "utf8"), hostsText);
  // The path is shown from "~" once the page knows the home folder.
  const kept = path.join(data, backups[0]);
  assert.ok([kept, "~" + kept.slice(home.length)].some((p) => text.includes(`Recovered 2 hosts. A backup was kept at ${p}`)), text);
  const listed = await app.invoke("host_list");
  assert.deepEqual(listed.value.map((h) => h.label), ["Server 1", "Server 2"]);
  await app.screenshot("hosts-load-notice");
});

// The visible top-level windows titled "Caldrow" now.
function caldrowWindows() {
  try {
    return execFileSync("xdotool", ["search", "--onlyvisible", "--name", "^Caldrow$"], { encoding: "utf8" }).trim().split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// A window's place and size: {X, Y, WIDTH, HEIGHT}.
function geometryOf(window) {
  const shell = execFileSync("xdotool", ["getwindowgeometry", "--shell", window], { encoding: "utf8" });
  const value = (key) => Number(new RegExp(`^${key}=(\\d+)$`, "m").exec(shell)[1]);
  return { X: value("X"), Y: value("Y"), WIDTH: value("WIDTH"), HEIGHT: value("HEIGHT") };
}

// Close, a sentence window's one button, at the middle of its bottom edge.
function clickClose(window) {
  const { X, Y, WIDTH, HEIGHT } = geometryOf(window);
  execFileSync("xdotool", ["mousemove", String(X + WIDTH / 2), String(Y + HEIGHT - 12), "click", "1"]);
}

// Starts a second Caldrow with `home` on a session bus of its own, where nobody answers for the
// first, waits for its refusal on standard error and in its window, takes a picture of the screen,
// closes the window and answers the exit code and what it said.
async function refusedStart(home, said, picture) {
  const mine = app.windowId();
  // In a process group of its own, so that a failure here can end it with its bus.
  const second = spawn("dbus-run-session", ["--", binaryPath()], {
    env: { ...process.env, HOME: home },
    stdio: ["ignore", "ignore", "pipe"],
    detached: true,
  });
  let stderr = "";
  second.stderr.on("data", (chunk) => (stderr += chunk.toString()));
  const ended = new Promise((resolve) => second.on("exit", (code) => resolve(code)));
  try {
    await waitFor(() => stderr.includes(`caldrow: ${said}`), `"${said}" on standard error`);
    const dialog = await waitFor(() => caldrowWindows().find((w) => w !== mine), "the refusal's window");
    // The window is drawn by GTK outside the page: the picture is the whole screen's.
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await waitFor(() => {
      execFileSync("import", ["-window", "root", path.join(ARTIFACTS, `${picture}.png`)]);
      return true;
    }, "a picture of the screen");
    clickClose(dialog);
    const code = await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve("still running"), 20_000))]);
    return { code, stderr };
  } finally {
    if (second.exitCode === null) process.kill(-second.pid, "SIGKILL");
  }
}

const ALREADY_RUNNING = "Caldrow is already running for this user on another display";

test("a second Caldrow on the same data folder from another session bus refuses and says why", async () => {
  const { code, stderr } = await refusedStart(home, ALREADY_RUNNING, "second-instance-refused");
  assert.equal(code, 1);
  assert.ok(stderr.includes(data), stderr);
  // The first goes on, its stores untouched by the second.
  assert.deepEqual((await app.invoke("host_list")).value.map((h) => h.label), ["Server 1", "Server 2"]);
});

const snippet = (name) => ({ input: { name, command: `echo ${name.toLowerCase()}`, tags: [] } });

test("a data folder moved away and back is used as it is: the window says so, saves wait, a second start stays out", async () => {
  const bak = `${data}.bak`;
  fs.renameSync(data, bak);
  const said = await app.toastSeen("Your data folder was moved: nothing is saved");
  assert.ok(said.includes(`~${bak.slice(home.length)}`), said);
  await app.screenshot("data-folder-moved");
  const refused = await app.invoke("snippet_create", snippet("While away"));
  assert.equal(refused.ok, false);
  assert.match(String(refused.error), /was moved or deleted while Caldrow ran, so nothing is saved until it's back there/);
  // A page loaded while the folder is away says so too.
  await app.reload();
  assert.equal(await app.toastSeen("Your data folder was moved: nothing is saved"), said);
  // Nothing is made at the path, neither by this one nor by a second start, which is refused.
  assert.ok(!fs.existsSync(data));
  const { code } = await refusedStart(home, ALREADY_RUNNING, "second-instance-refused-while-away");
  assert.equal(code, 1);
  assert.ok(!fs.existsSync(data));

  fs.renameSync(bak, data);
  await app.toastSeen("Your data folder is back");
  const saved = await app.invoke("snippet_create", snippet("Back again"));
  assert.equal(saved.ok, true, String(saved.error));
  assert.match(fs.readFileSync(path.join(data, "snippets.json"), "utf8"), /Back again/);

  // At once, as a backup step does it: the folder is not buried in one made meanwhile.
  fs.renameSync(data, bak);
  fs.renameSync(bak, data);
  await waitFor(async () => (await app.invoke("snippet_create", snippet("After the backup"))).ok, "a save after the backup");
  assert.ok(!fs.existsSync(path.join(data, "Caldrow.bak")));
  assert.deepEqual((await app.invoke("host_list")).value.map((h) => h.label), ["Server 1", "Server 2"]);
  assert.match(fs.readFileSync(path.join(data, "snippets.json"), "utf8"), /After the backup/);
});

test("a start whose lock file is a link refuses and says why in a window", async () => {
  const other = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-data-folder-link-"));
  try {
    const otherData = path.join(other, "Library", "Application Support", "Caldrow");
    fs.mkdirSync(otherData, { recursive: true });
    fs.writeFileSync(path.join(other, "elsewhere.lock"), "");
    fs.symlinkSync(path.join(other, "elsewhere.lock"), path.join(otherData, "caldrow.lock"));
    const { code, stderr } = await refusedStart(other, "Caldrow can't lock its data folder", "lock-file-link-refused");
    assert.equal(code, 1);
    assert.ok(stderr.includes(`${path.join(otherData, "caldrow.lock")} is a symbolic link, not Caldrow's lock file. Remove it, then start Caldrow again.`), stderr);
    // Nothing was loaded or written there.
    assert.deepEqual(fs.readdirSync(otherData), ["caldrow.lock"]);
    assert.ok(fs.lstatSync(path.join(otherData, "caldrow.lock")).isSymbolicLink());
  } finally {
    removeHome(other);
  }
});

// Last: it ends this Caldrow. Its data folder's parent is moved away (no event reaches the folder
// itself), its page's web process dies, and another Caldrow then makes and locks a new folder at
// the path. The engine writes its files by path, from processes of its own, also as it tidies up
// after a process that ended: none of that lands at the path.
test("another Caldrow on a new folder where this one's was: this one stops writing, then says so in front", async () => {
  const support = path.dirname(data);
  const engine = engineProcessesOf(app.pid);
  fs.renameSync(support, `${support}.moved`);
  // From that moment on, whatever the watch has seen yet.
  const refused = await app.invoke("snippet_create", snippet("Parent moved"));
  assert.equal(refused.ok, false);
  // The test's driver goes with the page: from here on, what happens is read off the screen.
  const dead = engineProcessesOf(app.pid, "WebProces");
  for (const p of dead) process.kill(p, "SIGKILL");
  await waitFor(() => engineProcessesOf(app.pid, "WebProces").some((p) => !dead.includes(p)), "the page's new web process");
  await sleep(2000);
  assert.ok(!fs.existsSync(support), "nothing is made at the path while the folder is away");
  const othersText = '{"snippets":[]}';
  fs.mkdirSync(data, { recursive: true });
  fs.writeFileSync(path.join(data, "snippets.json"), othersText);
  const other = spawn("flock", [data, "sleep", "60"], { stdio: "ignore" });
  try {
    // The program was replaced by one that only says why: no window, timer or command of the old
    // one runs while the sentence waits for a click. (X may give its window the main window's id.)
    await waitFor(() => fs.readFileSync(`/proc/${app.pid}/cmdline`, "utf8").includes("--data-folder-taken-over"), "this Caldrow to stop");
    // The sentence's window, not the main one X may not have taken down yet.
    const dialog = await waitFor(() => caldrowWindows().find((w) => geometryOf(w).HEIGHT < 400), "the took-over window");
    await waitFor(() => {
      execFileSync("import", ["-window", "root", path.join(ARTIFACTS, "data-folder-taken-over.png")]);
      return true;
    }, "a picture of the screen");
    assert.equal(fs.readFileSync(path.join(data, "snippets.json"), "utf8"), othersText);
    assert.deepEqual(fs.readdirSync(data), ["snippets.json"]);
    assert.doesNotMatch(fs.readFileSync(path.join(`${support}.moved`, "Caldrow", "snippets.json"), "utf8"), /Parent moved/);
    clickClose(dialog);
    await waitFor(() => !fs.existsSync(`/proc/${app.pid}`) || fs.readFileSync(`/proc/${app.pid}/stat`, "utf8").includes(") Z "), "this Caldrow to end");
    assert.equal(fs.readFileSync(path.join(data, "snippets.json"), "utf8"), othersText);
    // Nor as the engine's processes end with the program they served.
    await waitFor(() => engine.every((p) => !fs.existsSync(`/proc/${p}`)), "the engine's processes to end");
    assert.deepEqual(fs.readdirSync(data), ["snippets.json"]);
  } finally {
    other.kill("SIGKILL");
  }
});
