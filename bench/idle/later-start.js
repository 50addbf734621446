// The app as a user starts it on any day after the first, in a home of its own.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { removeHome, startApp } from "../../e2e/lib/app.js";

// The harness goes past the welcome by reloading the page, and the web process keeps about 18 MB
// from those first two pages (the welcome, then Home again) that a later start never has: so a
// first start only makes the home, and the measured start is the next one in it.
async function laterStart(home) {
  const first = await startApp({ home });
  try {
    await first.freshHome();
  } finally {
    await first.stop();
  }
  const app = await startApp({ home });
  const navigation = await app.script(`return performance.getEntriesByType("navigation")[0]?.type`);
  if (navigation !== "navigate") throw new Error(`the later start's page came by ${navigation}, not as a fresh load`);
  return app;
}

/** Runs `work(app, dir)` in a later start in a home of its own, with a folder for its terminals. */
export async function inLaterStart(work) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-idle-"));
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-idle-home-"));
  let app;
  try {
    app = await laterStart(home);
    // A focused window, as a user's: the focused terminal may blink.
    execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
    await work(app, dir);
  } finally {
    await app?.stop();
    removeHome(home);
    fs.rmSync(dir, { recursive: true, force: true });
  }
}
