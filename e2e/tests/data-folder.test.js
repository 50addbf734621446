// A data folder something else has touched: a "hosts.json" cut short (a full disk, a crash) at
// start, and a second Caldrow started on the same folder from another session bus, as a second
// login or an `ssh -X` session would.
// Screenshots of the hosts' notice and of the second start's dialog go to e2e/artifacts.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { ARTIFACTS, binaryPath, removeHome, startApp, waitFor } from "../lib/app.js";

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

test("a second Caldrow on the same data folder from another session bus refuses and says why", async () => {
  const mine = app.windowId();
  // dbus-run-session gives it a session bus of its own, where nobody answers for the first.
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
    await waitFor(() => stderr.includes("caldrow: Caldrow is already running for this user on another display"), "the refusal on standard error");
    assert.ok(stderr.includes(data), stderr);
    const dialog = await waitFor(() => caldrowWindows().find((w) => w !== mine), "the refusal's dialog");
    // The dialog is drawn by GTK outside the page: the picture is the whole screen's.
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await waitFor(() => {
      execFileSync("import", ["-window", "root", path.join(ARTIFACTS, "second-instance-refused.png")]);
      return true;
    }, "a picture of the screen");
    // Close, the dialog's one button, at the middle of its bottom edge.
    const geometry = execFileSync("xdotool", ["getwindowgeometry", "--shell", dialog], { encoding: "utf8" });
    const value = (key) => Number(new RegExp(`^${key}=(\\d+)$`, "m").exec(geometry)[1]);
    execFileSync("xdotool", ["mousemove", String(value("X") + value("WIDTH") / 2), String(value("Y") + value("HEIGHT") - 12), "click", "1"]);
    assert.equal(await Promise.race([ended, new Promise((resolve) => setTimeout(() => resolve("still running"), 20_000))]), 1);
  } finally {
    if (second.exitCode === null) process.kill(-second.pid, "SIGKILL");
  }
  // The first goes on, its stores untouched by the second.
  assert.deepEqual((await app.invoke("host_list")).value.map((h) => h.label), ["Server 1", "Server 2"]);
});
