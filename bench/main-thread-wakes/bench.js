// How often the window's main thread (the GTK main loop) wakes while the user only watches, and
// its CPU: the window idle, one terminal on screen printing a line a second, and that with `top`
// beside it. A wake-up is a voluntary context switch of the thread (it slept in its poll, or in a
// round trip to the X server, and was woken). Each phase settles for a few seconds first.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { startApp, waitFor } from "../../e2e/lib/app.js";
import { sleep } from "../idle/procs.js";

const SECONDS = Number(process.env.BENCH_SECONDS) || 60;
const SETTLE_MS = 10_000;
const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

function mainThread(pid) {
  const status = fs.readFileSync(`/proc/${pid}/task/${pid}/status`, "utf8");
  const stat = fs.readFileSync(`/proc/${pid}/task/${pid}/stat`, "utf8").split(") ")[1].split(" ");
  return {
    wakes: Number(/\nvoluntary_ctxt_switches:\s+(\d+)/.exec(status)[1]),
    cpu: (Number(stat[11]) + Number(stat[12])) / TICKS,
  };
}

async function phase(name, pid) {
  await sleep(SETTLE_MS);
  const before = mainThread(pid);
  const start = performance.now();
  await sleep(SECONDS * 1000);
  const after = mainThread(pid);
  const seconds = (performance.now() - start) / 1000;
  const wakes = (after.wakes - before.wakes) / seconds;
  const cpu = ((after.cpu - before.cpu) / seconds) * 100;
  console.log(`${name.padEnd(28)} ${wakes.toFixed(1).padStart(6)} wake-ups/s  ${cpu.toFixed(2).padStart(5)} % of a core`);
}

const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-wakes-"));
const dir = path.join(home, "work");
fs.mkdirSync(dir);
const app = await startApp({ home });
try {
  await app.freshHome();
  const made = await app.invoke("workspace_create", { name: "Wakes", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
  if (!made.ok) throw new Error(`workspace_create: ${made.error}`);
  const ids = ["wakes-0", "wakes-1"];
  await app.reloadOnSessions(ids.map((id, k) => ({ id, workspaceId: made.value.id, createdAt: Date.now() + k })));
  await waitFor(() => app.script("return arguments[0].every((id) => (window.__caldrowTerminalText(id) ?? '').trim() !== '')", ids), "the shells' prompts", 60_000, 500);
  execFileSync("xdotool", ["windowfocus", "--sync", app.windowId()]);
  console.log(`the window's main thread, over ${SECONDS} s each:`);
  await phase("idle", app.pid);
  await app.invoke("pty_write", { id: ids[0], data: "while :; do date; sleep 1; done\r" });
  await phase("a line a second", app.pid);
  await app.invoke("pty_write", { id: ids[1], data: "top\r" });
  await phase("a line a second and top", app.pid);
} finally {
  await app.stop();
  fs.rmSync(home, { recursive: true, force: true });
}
