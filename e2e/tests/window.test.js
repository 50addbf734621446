// The window's life: the global shortcut hides and shows it, local storage survives a restart,
// and closing the window ends the program within 3 s.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { isRunning, removeHome, startApp, waitFor } from "../lib/app.js";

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

test("the global shortcut hides the focused window and shows it again", async () => {
  execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
  execFileSync("xdotool", ["key", "ctrl+shift+grave"]);
  await waitFor(async () => (await visibility()) === "hidden", "the window to hide");
  execFileSync("xdotool", ["key", "ctrl+shift+grave"]);
  await waitFor(async () => (await visibility()) === "visible", "the window to show");
  await waitFor(() => app.script("return document.hasFocus()"), "the shown window to take the focus");
});

test("local storage survives a restart", async () => {
  await app.script("localStorage.setItem('caldrow.e2e.v1', 'kept')");
  await app.stop();
  app = await startApp({ home });
  assert.equal(await app.script("return localStorage.getItem('caldrow.e2e.v1')"), "kept");
});

test("closing the window ends the program within 3 s", async () => {
  const pid = app.pid;
  assert.ok(isRunning(pid));
  const started = Date.now();
  await app.driver.close().catch(() => {});
  await waitFor(() => !isRunning(pid), "the program to end", 3000, 20);
  assert.ok(Date.now() - started <= 3000);
});
