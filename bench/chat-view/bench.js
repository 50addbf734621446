// The chat view in the real window: a conversation of 2,000 messages with tool blocks replayed into
// a chat (time until its first blocks are painted and until the whole replay is on screen, next to
// the reducer's time for the same lines alone), then frame times while a reply streams 100 text
// deltas a second, split into the page's own script and layout per frame and WebKit's paint, beside
// the frames of the same page with one tiny change each. Targets: replay under 1 s, and a streaming
// frame's 95th percentile within 1.5× that of the idle page measured in the same run (the window
// system's own floor varies with the machine's load). Last, the fake agent streams a reply of
// 2.7 million characters in deltas of 40 into a chat on screen: the page's CPU time until the reply
// is on screen, beside the time the page takes to draw that reply's Markdown once. Target: within
// 3× that one drawing (every delta is also an event to read, route and credit).
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { childrenOf, startApp, tid, waitFor } from "../../e2e/lib/app.js";
import { fakeClaudePath } from "../../e2e/lib/chat.js";

const LONG_REPLY = Number(process.env.BENCH_LONG_REPLY) || 2_700_000;

// The CPU time of WebKit's web process (the page) so far, in ms.
function pageCpuMs(appPid) {
  const all = [];
  for (let level = [appPid]; level.length; all.push(...level)) level = level.flatMap(childrenOf);
  const web = all.find((pid) => {
    try {
      return fs.readFileSync(`/proc/${pid}/comm`, "utf8").startsWith("WebKitWebProces");
    } catch {
      return false;
    }
  });
  if (!web) throw new Error("no WebKit web process under the app");
  const stat = fs.readFileSync(`/proc/${web}/stat`, "utf8");
  const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return ((Number(fields[11]) + Number(fields[12])) * 1000) / 100;
}

const MESSAGES = Number(process.env.BENCH_MESSAGES) || 2000;
const STREAM_MS = 4000;
const DELTA_EVERY_MS = 10;

// 500 rounds of: the user's message, a reply with a Bash call, the call's result, a closing reply.
function transcript() {
  const lines = [];
  for (let i = 0; lines.length < MESSAGES; i++) {
    const tool = `toolu_${i}`;
    lines.push({ type: "user", uuid: `u-${i}`, message: { role: "user", content: `Step ${i}: look at module ${i % 37} and tell me what changed in it since the last release.` } });
    lines.push({ type: "assistant", message: { id: `m-${i}-a`, model: "claude-sonnet-4-5", content: [
      { type: "text", text: `Looking at **module ${i % 37}**. First the history:\n\n- the parser\n- the \`reader\`\n\nThen the tests.` },
      { type: "tool_use", id: tool, name: "Bash", input: { command: `git log --oneline -- src/module${i % 37}`, description: "Show the module's history" } },
    ] } });
    lines.push({ type: "user", message: { role: "user", content: [{ type: "tool_result", tool_use_id: tool, content: `a1b2c3 Fix the reader\nd4e5f6 Parse faster\n0a0b0c Tests for ${i}` }] } });
    lines.push({ type: "assistant", message: { id: `m-${i}-b`, model: "claude-sonnet-4-5", content: [{ type: "text", text: `Three changes since the release:\n\n1. The reader was fixed.\n2. Parsing is faster.\n3. Tests for step ${i}.\n\n\`\`\`ts\nconst x = ${i};\n\`\`\`` }] } });
  }
  return lines.slice(0, MESSAGES).map((l) => JSON.stringify(l));
}

const pct = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))];
};

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-chat-"));
const app = await startApp({ env: { PATH: fakeClaudePath(dir), FAKE_AGENT_LONG_REPLY: String(LONG_REPLY) } });
try {
  const created = await app.invoke("workspace_create", { name: "Bench", agent: "claude", color: "#6b8afd", cwd: dir, worktree: null });
  if (!created.ok) throw new Error(`workspace_create: ${created.error}`);
  const workspaceId = created.value.id;
  const longDir = path.join(dir, "long");
  fs.mkdirSync(longDir);
  const long = await app.invoke("workspace_create", { name: "Long", agent: "claude", color: "#6b8afd", cwd: longDir, worktree: null });
  if (!long.ok) throw new Error(`workspace_create: ${long.error}`);
  await app.driver.navigate().refresh();
  await waitFor(() => app.script("return !!window.__caldrowChat && !!window.__caldrowChatView"), "the page's chat hooks");
  const id = await app.script("return window.__caldrowChat.open(arguments[0], arguments[1])", workspaceId, dir);
  const lines = transcript();

  // Replay: the record is set while the workspace's stage is not on screen; the clock runs from the
  // replay until the chat's blocks are painted, until its last block is, and until the older replies,
  // first drawn as plain text, are all Markdown.
  const replay = await app.driver.executeAsyncScript(
    `const [id, workspaceId, lines, done] = arguments;
     const t0 = performance.now();
     const reduceMs = window.__caldrowChatView.replay(id, lines);
     window.dispatchEvent(new CustomEvent("caldrow:open-workspace", { detail: { id: workspaceId } }));
     let first = 0;
     let end = 0;
     const look = () => {
       const view = document.querySelector('[data-testid="chat-view"][data-session-id="' + id + '"]');
       const entries = view ? view.querySelectorAll(".chat-entry") : [];
       if (!first && entries.length) first = performance.now() - t0;
       const last = entries[entries.length - 1];
       if (!end && last && last.innerText.includes("const x = " + (lines.length / 4 - 1))) end = performance.now() - t0;
       if (end && !view.querySelector(".md-plain")) {
         requestAnimationFrame(() => done({ reduceMs, firstMs: first, endMs: end, markdownMs: performance.now() - t0, shown: entries.length }));
       } else requestAnimationFrame(look);
     };
     requestAnimationFrame(look);`,
    id,
    workspaceId,
    lines,
  );
  await app.element(tid("chat-view", `[data-session-id="${id}"]`));

  // Reference: frame times of the same page while nothing changes.
  const idle = await app.driver.executeAsyncScript(
    `const [ms, done] = arguments;
     const times = [];
     let last = performance.now();
     const start = last;
     const frame = (t) => {
       times.push(t - last);
       last = t;
       if (t - start < ms) requestAnimationFrame(frame);
       else done(times.slice(1));
     };
     requestAnimationFrame(frame);`,
    2000,
  );

  // Reference: the same page when one tiny fixed element changes its text every frame. Any change
  // to the page costs at least this per frame in this window system, whatever the chat view does.
  const tick = await app.driver.executeAsyncScript(
    `const [ms, done] = arguments;
     const el = document.createElement("div");
     el.style.cssText = "position:fixed;left:0;top:0;z-index:999;background:#000;color:#fff;font-size:10px";
     document.body.appendChild(el);
     const times = [];
     let last = performance.now();
     const start = last;
     let n = 0;
     const frame = (t) => {
       times.push(t - last);
       last = t;
       el.textContent = String(n++);
       if (t - start < ms) requestAnimationFrame(frame);
       else {
         el.remove();
         done(times.slice(1));
       }
     };
     requestAnimationFrame(frame);`,
    2000,
  );

  // Streaming: 100 deltas a second into a new reply, every frame's time recorded meanwhile.
  const frames = await app.driver.executeAsyncScript(
    `const [id, streamMs, every, done] = arguments;
     const hook = window.__caldrowChatView;
     hook.stream(id, { type: "stream_event", event: { type: "message_start", message: { id: "bench-stream" } } });
     hook.stream(id, { type: "stream_event", event: { type: "content_block_start", index: 0, content_block: { type: "text" } } });
     const times = [];
     const work = [];
     let last = performance.now();
     const start = last;
     let n = 0;
     const timer = setInterval(() => {
       n++;
       hook.stream(id, { type: "stream_event", event: { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: n % 40 === 0 ? "\\n\\nNext paragraph " : "word " + n + " " } } });
     }, every);
     const frame = (t) => {
       times.push(t - last);
       last = t;
       work.push(hook.flush());
       if (t - start < streamMs) requestAnimationFrame(frame);
       else {
         clearInterval(timer);
         done({ times: times.slice(1), work: work.slice(1), deltas: n });
       }
     };
     requestAnimationFrame(frame);`,
    id,
    STREAM_MS,
    DELTA_EVERY_MS,
  );

  // The page's own work per delta without waiting for paint: one delta at a time, each flushed and
  // laid out at once (the page's clock counts whole milliseconds, so the loop is timed as a whole).
  const alone = await app.driver.executeScript(
    `const [id, count] = arguments;
     const hook = window.__caldrowChatView;
     const t0 = performance.now();
     for (let n = 0; n < count; n++) {
       hook.stream(id, { type: "stream_event", event: { type: "content_block_delta", index: 0, delta: { type: "text_delta", text: n % 40 === 0 ? "\\n\\nMore " : "word " + n + " " } } });
       hook.flush();
     }
     return { count, perDeltaMs: (performance.now() - t0) / count };`,
    id,
    300,
  );

  const p95 = pct(frames.times, 95);
  const median = pct(frames.times, 50);
  console.log(`chat view, ${MESSAGES} messages with tool blocks (${replay.shown} blocks drawn):`);
  console.log(`  replay: first paint ${replay.firstMs.toFixed(0)} ms, whole replay on screen ${replay.endMs.toFixed(0)} ms (target < 1000 ms), every reply drawn as Markdown ${replay.markdownMs.toFixed(0)} ms`);
  console.log(`  reference: the reducer alone ${replay.reduceMs.toFixed(0)} ms, so drawing takes ${(replay.endMs / Math.max(1, replay.reduceMs)).toFixed(1)}× the reduce time`);
  console.log(`  reference: the idle page's frames, median ${pct(idle, 50).toFixed(1)} ms, p95 ${pct(idle, 95).toFixed(1)} ms over ${idle.length} frames`);
  console.log(`  reference: one tiny change per frame on this page, median ${pct(tick, 50).toFixed(1)} ms, p95 ${pct(tick, 95).toFixed(1)} ms over ${tick.length} frames (the floor of this window system)`);
  console.log(`  streaming ${frames.deltas} deltas in ${STREAM_MS / 1000} s: frame median ${median.toFixed(1)} ms, p95 ${p95.toFixed(1)} ms over ${frames.times.length} frames`);
  const floor = pct(idle, 95);
  console.log(`  streaming frame p95 against the idle page's p95 in this run: ${p95.toFixed(1)} ms / ${floor.toFixed(1)} ms = ${(p95 / floor).toFixed(2)}× (target <= 1.5×)`);
  // Where a streaming frame goes: the page's script (reducer, React and its layout effects), then the
  // style and layout still owed; the rest of the frame is WebKit's painting and compositing.
  const part = (k) => frames.work.map((w) => w[k]);
  const spread = (k) => `median ${pct(part(k), 50).toFixed(1)} ms, p95 ${pct(part(k), 95).toFixed(1)} ms`;
  console.log(`  per streaming frame: reducer ${spread("reduceMs")}; React ${spread("renderMs")}; layout after it ${spread("layoutMs")}; the rest is WebKit's paint`);
  console.log(`  one delta at a time without paint: script and layout ${alone.perDeltaMs.toFixed(2)} ms a delta over ${alone.count} deltas`);

  // A long reply streamed by the agent into a chat on screen, until it is drawn whole.
  const longId = await app.script("return window.__caldrowChat.open(arguments[0], arguments[1])", long.value.id, longDir);
  await app.script("window.dispatchEvent(new CustomEvent('caldrow:open-workspace', { detail: { id: arguments[0] } }))", long.value.id);
  await app.script("return window.__caldrowChat.start(arguments[0])", longId);
  const reply = () =>
    app.script(
      `const m = window.__caldrowChat.model(arguments[0]);
       const t = m.items.filter((i) => i.kind === "text").at(-1);
       return { phase: m.phase, length: t ? t.text.length : 0, streaming: !!t?.streaming };`,
      longId,
    );
  await waitFor(async () => (await reply()).phase === "ready", "the long chat's agent");
  const cpu0 = pageCpuMs(app.pid);
  const t0 = Date.now();
  await app.script("return window.__caldrowChat.send(arguments[0], arguments[1])", longId, "Write it all out");
  await waitFor(async () => {
    const r = await reply();
    return r.phase !== "working" && r.length === LONG_REPLY && !r.streaming;
  }, "the long reply", 600_000, 250);
  await app.driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(() => done()))");
  const streamCpu = pageCpuMs(app.pid) - cpu0;
  const streamWall = Date.now() - t0;
  const drawOnce = await app.script(
    `const m = window.__caldrowChat.model(arguments[0]);
     return window.__caldrowChatView.draw(m.items.filter((i) => i.kind === "text").at(-1).text);`,
    longId,
  );
  console.log(`  a reply of ${(LONG_REPLY / 1e6).toFixed(1)} million characters streamed in ${Math.ceil(LONG_REPLY / 40)} deltas: on screen whole after ${(streamWall / 1000).toFixed(1)} s, the page's CPU time ${(streamCpu / 1000).toFixed(1)} s`);
  console.log(`  reference: the page draws that reply's Markdown once in ${(drawOnce / 1000).toFixed(1)} s, so streaming costs ${(streamCpu / Math.max(1, drawOnce)).toFixed(1)}× one drawing (target <= 3×)`);
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
