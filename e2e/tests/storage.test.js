// The page's storage on a disk that fills up (a small tmpfs as the home, so as the data folder): a
// setting changed on the full disk is said to be unsaved and is saved once there is room again; a
// start on the full disk says the settings couldn't be read, and the user's own survive it.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor } from "../lib/app.js";

const disk = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-disk-"));
const home = path.join(disk, "home");
const filler = path.join(disk, "filler");
let mounted = false;
let app;

const key = (...names) => execFileSync("xdotool", ["key", "--clearmodifiers", ...names]);
const fill = () => {
  try {
    execFileSync("dd", ["if=/dev/zero", `of=${filler}`, "bs=64k"], { stdio: "ignore" });
  } catch {
    // dd ends when the disk is full
  }
};
const free = () => fs.rmSync(filler, { force: true });
const storedSettings = () => app.script("return JSON.parse(localStorage.getItem('caldrow.settings.v1') ?? 'null')");
const toastTitles = () => app.script(`return [...document.querySelectorAll('[data-testid="toast"] .toast-title')].map((t) => t.textContent)`);

async function startSmall(options = {}) {
  app = await startApp({ home, ...options });
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, "860", "540"]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
}

before(() => {
  try {
    execFileSync("mount", ["-t", "tmpfs", "-o", "size=48m", "tmpfs", disk], { stdio: "ignore" });
    mounted = true;
  } catch {
    // Not root: the cases below say so and skip.
  }
  fs.mkdirSync(home, { recursive: true });
});

after(async () => {
  await app?.stop();
  if (mounted) execFileSync("umount", ["-l", disk]);
  fs.rmSync(disk, { recursive: true, force: true });
});

test("a setting changed on a full disk is said to be unsaved, and is saved once there is room", async (t) => {
  if (!mounted) return t.skip("mounting a small disk needs root");
  await startSmall();
  await app.freshHome();
  // The user's own data in the data folder: a workspace.
  const project = path.join(home, "project");
  fs.mkdirSync(project);
  const made = await app.invoke("workspace_create", { name: "garden", agent: "claude", color: "#3fb950", cwd: project, worktree: null });
  assert.equal(made.ok, true, JSON.stringify(made));

  fill();
  await app.script("document.activeElement?.blur()");
  key("ctrl+comma");
  await app.element(tid("settings"));
  await app.click(tid("settings-nav-general"));
  await app.click(tid("switch-restoreLayout"));
  // One notice names every kind of store that couldn't be saved, the settings among them.
  const unsaved = () => toastTitles().then((titles) => titles.filter((t) => t.endsWith("couldn't be saved: the disk is full")));
  await waitFor(async () => /settings/i.test((await unsaved())[0] ?? ""), "the notice that the settings couldn't be saved");
  await app.screenshot("storage-full-setting-unsaved");
  // Told once, however often the settings are written.
  await app.click(tid("switch-restoreLayout"));
  await app.click(tid("switch-restoreLayout"));
  assert.equal((await unsaved()).length, 1, "told once");

  // Room again: the next try saves it and the notice goes.
  free();
  await waitFor(async () => (await toastTitles()).length === 0, "the notice to go once the setting is saved", 20_000);
  await app.stop();
  await startSmall();
  assert.equal((await storedSettings())?.restoreLayout, false, "the setting made on the full disk is there after a restart");
});

test("a start on a full disk says the settings couldn't be read, and writes no defaults over them", async (t) => {
  if (!mounted) return t.skip("mounting a small disk needs root");
  await app.stop();
  fill();
  // The welcome stays: the test's own start-up writes nothing into the storage.
  await startSmall({ onboarding: true });
  await app.toastSeen("Your settings couldn't be read: the disk is full");
  await app.screenshot("storage-full-start");

  await app.stop();
  free();
  await startSmall();
  assert.equal((await storedSettings())?.restoreLayout, false, "the user's own settings survived the start on the full disk");
});
