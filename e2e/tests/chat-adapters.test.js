// The Codex and ACP adapters against their fake agents (tests/fakes/agents/codex and acp-agent,
// on PATH as "codex" and "gemini"): each chat starts in its workspace's folder, answers a message
// with a streamed reply and a tool call, asks before a command and runs it once allowed, is
// interrupted mid-reply, and stops — all through the page's chat test hook.
import { after, before, test } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { isRunning, removeHome, startApp, waitFor } from "../lib/app.js";
import { chatHook } from "../lib/chat.js";

const here = path.dirname(fileURLToPath(import.meta.url));
const home = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-e2e-adapters-"));
const data = path.join(home, "Library", "Application Support", "Caldrow");
const bin = path.join(home, "bin");
const project = path.join(home, "project");
const record = path.join(home, "agent-start.json");

let app;
let hook;

const texts = (m) => m.items.filter((i) => i.kind === "text").map((i) => i.text);
const errors = (m) => m.items.filter((i) => i.kind === "notice" && i.tone === "error").map((i) => i.text);
const toolsNamed = (m, name) => Object.values(m.tools).filter((t) => t.name === name);

async function until(chat, what, check) {
  return waitFor(async () => {
    const m = await hook("model", chat);
    return check(m) && m;
  }, what);
}

before(async () => {
  fs.mkdirSync(data, { recursive: true });
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(
    path.join(data, "workspaces.json"),
    JSON.stringify({
      workspaces: [{ id: "ws-agents", name: "Agents lab", agent: "claude", color: "green", created_at: Date.now(), position: 0, cwd: project }],
    }),
  );
  fs.mkdirSync(bin, { recursive: true });
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/codex"), path.join(bin, "codex"));
  fs.symlinkSync(path.resolve(here, "../../tests/fakes/agents/acp-agent"), path.join(bin, "gemini"));
  app = await startApp({ home, env: { PATH: `${bin}:${process.env.PATH}`, FAKE_AGENT_RECORD: record } });
  hook = chatHook(app);
  await waitFor(() => app.script("return !!window.__caldrowChat"), "the chat test hook");
});

after(async () => {
  await app?.stop();
  removeHome(home);
});

// One round trip: start, a message with its reply and tool, an approval, an interrupt, a stop.
async function roundTrip(agent, { model, toolOutput, sessionPattern }) {
  fs.rmSync(record, { force: true });
  const chat = await hook("open", "ws-agents", project, agent);
  await hook("start", chat);
  await until(chat, `${agent} to be ready`, (x) => x.phase === "ready");
  assert.equal(await hook("running", chat), true);
  const started = JSON.parse(fs.readFileSync(record, "utf8"));
  assert.equal(fs.realpathSync(started.cwd), fs.realpathSync(project));

  // A message: the streamed reply and the agent's command land in the chat model.
  assert.equal(await hook("send", chat, "hello there"), true);
  let m = await until(chat, `${agent}'s first reply`, (x) => x.phase === "ready" && x.lastTurn);
  // Codex opens its thread with the first message; ACP agents open their session at start.
  assert.match(m.sessionId, sessionPattern);
  assert.equal(m.cwd, project);
  if (model) assert.equal(m.model, model);
  assert.ok(texts(m).some((t) => t.includes("You said: hello there")), JSON.stringify(texts(m)));
  const [first] = toolsNamed(m, "Bash");
  assert.deepEqual([first.input.command, first.status, first.output], ["echo hi", "done", toolOutput]);
  assert.deepEqual(errors(m), []);

  // A command that needs approval: the ask shows, and once allowed the command runs.
  await hook("send", chat, "please approve");
  m = await until(chat, `${agent}'s permission request`, (x) => x.asks.length === 1);
  assert.equal(m.asks[0].tool_name, "Bash");
  assert.equal(m.asks[0].input.command, "echo hi");
  await hook("answer", chat, m.asks[0].requestId, "allow");
  m = await until(chat, `${agent}'s approved command`, (x) => x.phase === "ready" && toolsNamed(x, "Bash").length === 2);
  assert.equal(m.asks.length, 0);
  assert.ok(toolsNamed(m, "Bash").every((t) => t.status === "done" && t.output === toolOutput));

  // A reply that doesn't end by itself is interrupted: the turn ends without an error.
  await hook("send", chat, "slow please");
  await until(chat, `${agent}'s slow reply`, (x) => x.phase === "working" && texts(x).at(-1)?.startsWith("You said:"));
  await hook("interrupt", chat);
  m = await until(chat, `${agent}'s interrupted turn to end`, (x) => x.phase === "ready" && !x.interrupting);
  assert.deepEqual(errors(m), []);

  // Stopped: the agent process ends and the chat shows it as exited.
  await hook("stop", chat);
  m = await hook("model", chat);
  assert.equal(m.phase, "exited");
  assert.equal(await hook("running", chat), false);
  await waitFor(() => !isRunning(started.pid), `the ${agent} process to end`);
}

test("a Codex chat talks to the app-server through the adapter", async () => {
  await roundTrip("codex", { model: "fake-codex-model", toolOutput: "hi\n", sessionPattern: /^[0-9a-f-]{36}$/ });
});

test("an ACP chat talks to Gemini CLI through the adapter", async () => {
  await roundTrip("gemini", { model: null, toolOutput: "hi", sessionPattern: /^[0-9a-f-]{36}$/ });
});
