// Nothing the program starts outlives it: six agents of one workspace that ignore TERM, each with a
// child of its own that ignores it too (a fake Claude Code on PATH), are all gone by the time
// Quit has ended the program, within one grace period; and when the program is killed outright,
// its agents and their children end within a few seconds all the same.
import { after, test } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { isRunning, removeHome, startApp, waitFor } from "../lib/app.js";
import { chatHook } from "../lib/chat.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const homes = [];

// A home of its own for each case: chats of an earlier case's start would start again with the
// program, and their agents' records race with those of the agents the case starts.
function freshHome() {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-children-"));
  homes.push(home);
  const data = path.join(home, "Library", "Application Support", "Caldrow");
  const bin = path.join(home, "bin");
  const project = path.join(home, "project");
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(
    path.join(data, "workspaces.json"),
    JSON.stringify({ workspaces: [{ id: "ws-six", name: "Six", agent: "claude", color: "blue", created_at: Date.now(), position: 0, cwd: project }] }),
  );
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/claude"), path.join(bin, "claude"));
  return { home, bin, project, record: path.join(home, "agent-start.json") };
}

// Every case's app, stopped at the end too: a case that failed before its own stop would leave its
// app, and its stubborn agents, running past the file.
let app;
const apps = [];
after(async () => {
  for (const each of apps) await each.stop();
  for (const home of homes) removeHome(home);
});

// The app with `count` stubborn agents started through the page's chat flow; answers the pids of
// the agents and of their children.
async function startWithAgents(count) {
  const { home, bin, project, record } = freshHome();
  app = await startApp({
    home,
    env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_MODE: "ignore_term", FAKE_AGENT_CHILD: "1", FAKE_AGENT_RECORD: record },
  });
  apps.push(app);
  await waitFor(() => app.script("return !!window.__caldrowChat"), "the chat test hook");
  const hook = chatHook(app);
  const pids = [];
  for (let i = 0; i < count; i++) {
    fs.rmSync(record, { force: true });
    const chat = await hook("open", "ws-six", project);
    await hook("start", chat);
    const started = await waitFor(() => fs.existsSync(record) && JSON.parse(fs.readFileSync(record, "utf8")), `agent ${i + 1} to start`);
    pids.push(started.pid, started.child);
  }
  for (const pid of pids) assert.ok(isRunning(pid), `${pid} runs`);
  return pids;
}

test("Quit ends six agents that ignore TERM, and what they started, within one grace", async () => {
  const pids = await startWithAgents(6);
  const program = app.pid;
  const win = app.windowId();
  execFileSync("xdotool", ["windowsize", "--sync", win, "860", "540"]);
  execFileSync("xdotool", ["windowfocus", "--sync", win]);
  await waitFor(() => app.script("return document.hasFocus()"), "the window to take the focus");
  await app.screenshot("children-six-agents-before-quit");
  // Five chats stacked beside the main one are too short for their composers: what doesn't fit is
  // cut off at each block's edge, never drawn over the block below.
  const spilling = await app.script(`
    return [...document.querySelectorAll('[data-testid=session-view][data-shown=true]')].filter((view) => {
      const box = view.getBoundingClientRect();
      const below = box.bottom + 8;
      return below < innerHeight && view.contains(document.elementFromPoint(box.left + box.width / 2, below));
    }).length`);
  assert.equal(spilling, 0, "no chat draws over the block below it");
  const started = Date.now();
  execFileSync("xdotool", ["key", "ctrl+q"]);
  await waitFor(() => !isRunning(program), "the program to end", 5000, 10);
  const took = Date.now() - started;
  const left = pids.filter(isRunning);
  for (const pid of left) process.kill(pid, "SIGKILL");
  await app.stop();
  assert.deepEqual(left, [], "nothing of the program's is left when it has ended");
  // One shared 600 ms grace and a little, not 600 ms for each agent (nor the 3 s wait's end).
  assert.ok(took < 2500, `the program took ${took} ms to end`);
});

test("killed outright, the program leaves no agent and no agent's child behind", async () => {
  const pids = await startWithAgents(2);
  process.kill(app.pid, "SIGKILL");
  await waitFor(() => !isRunning(app.pid), "the program to end", 5000);
  await waitFor(() => pids.every((pid) => !isRunning(pid)), "the agents and their children to end", 5000).catch(() => {
    const left = pids.filter(isRunning);
    for (const pid of left) process.kill(pid, "SIGKILL");
    assert.fail(`still running after the program was killed: ${left.join(", ")}`);
  });
});
