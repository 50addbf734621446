// The terminal view in the real window: time to show 50 MB of `cat` output through the whole
// path (pseudo-terminal, reader thread, "pty-data" events over the bridge, the page's terminal bus,
// xterm.js in the session's view, acknowledgements back to the back end), next to the same view's
// xterm.js writing the same bytes inside the page alone.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { startApp, tid, waitFor } from "../../e2e/lib/app.js";

const TOTAL = 50 * 1024 * 1024;
const WARM_UP = 5 * 1024 * 1024;
// The back end reads and sends 8 KiB at a time and lets 1 MiB go unacknowledged; the in-page
// writer feeds the emulator the same way, so neither side stalls the emulator more than the other.
const CHUNK = 8192;
const HIGH = 1024 * 1024;
const LOW = 256 * 1024;
const SESSION = "bench-terminal-view";

// Deterministic text like a build log (ASCII, some coloured words), `total` bytes with "\n" line
// ends. Runs in Node for the file and in the page for the reference, from this one source.
function makeText(total) {
  const words = ["compiling", "src/terminal/view.cpp", "warning:", "unused", "variable", "ok", "linking",
    "caldrow_core", "test", "passed", "0x7ffd3a2c", "[100%]", "=>", "done", "module", "build/", "-O2"];
  let seed = 20240611;
  const next = (n) => {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    return (seed >>> 8) % n;
  };
  const lines = [];
  let size = 0;
  for (let n = 0; size < total; n++) {
    const parts = [String(n).padStart(7, "0")];
    const count = 2 + next(12);
    for (let i = 0; i < count; i++) {
      const w = words[next(words.length)];
      parts.push(next(9) === 0 ? `\x1b[3${1 + next(6)}m${w}\x1b[0m` : w);
    }
    const line = parts.join(" ") + "\n";
    lines.push(line);
    size += line.length;
  }
  return lines.join("").slice(0, total);
}

// The in-page writer: the same bytes as the terminal shows them (the terminal's line discipline
// turns "\n" into "\r\n"), in chunks, within the same unacknowledged window; answers milliseconds.
const WRITE_ALONE = `
  const [id, total, chunk, high, low, done] = arguments;
  const makeText = ${makeText.toString()};
  const term = window.__caldrowTerminal(id);
  const bytes = new TextEncoder().encode(makeText(total).replaceAll("\\n", "\\r\\n"));
  term.reset();
  term.write("", () => {
    const start = performance.now();
    let pending = 0;
    let resume = null;
    let offset = 0;
    const pump = () => {
      while (offset < bytes.length && pending <= high) {
        const part = bytes.subarray(offset, offset + chunk);
        offset += part.length;
        pending += part.length;
        term.write(part, () => {
          pending -= part.length;
          if (resume && pending <= low) {
            const r = resume;
            resume = null;
            r();
          }
        });
      }
      if (offset < bytes.length) resume = pump;
      else term.write("", () => done({ ms: performance.now() - start, bytes: bytes.length }));
    };
    pump();
  });`;

function fmt(n, digits = 1) {
  return n.toFixed(digits);
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), "caldrow-bench-terminal-"));
const file = path.join(dir, "output.txt");
fs.writeFileSync(file, makeText(TOTAL));
const app = await startApp();
try {
  const created = await app.invoke("workspace_create", { name: "Bench", agent: "shell", color: "#6b8afd", cwd: dir, worktree: null });
  if (!created.ok) throw new Error(`workspace_create: ${created.error}`);
  const workspaceId = created.value.id;

  // The page restores its sessions at start: a terminal of that workspace, shown on the stage.
  await app.script(
    `const [id, workspaceId] = arguments;
     localStorage.setItem("caldrow.sessions.v1", JSON.stringify([{ id, workspaceId, createdAt: Date.now() }]));
     localStorage.setItem("caldrow.focus.v1", JSON.stringify({ focusedWorkspaceId: workspaceId, focusedSessionId: id }));
     localStorage.setItem("caldrow.view.v1", "terminals");`,
    SESSION,
    workspaceId,
  );
  await app.driver.navigate().refresh();
  await waitFor(() => app.script("return !!window.__CALDROW__ && document.readyState === 'complete'"), "the page again");
  await app.element(tid("session-view", `[data-session-id="${SESSION}"][data-shown=true]`));
  await waitFor(
    async () => ((await app.script("return window.__caldrowTerminalText(arguments[0])", SESSION)) ?? "").trim(),
    "the shell's prompt",
  );
  await app.frames(10);

  // Warm the emulator's code up, then clear the screen for the real run.
  await app.driver.executeAsyncScript(WRITE_ALONE, SESSION, WARM_UP, CHUNK, HIGH, LOW);
  await app.script("window.__caldrowTerminal(arguments[0]).reset()", SESSION);
  const renderer = await app.script(
    `return document.querySelector('[data-testid="terminal-' + arguments[0] + '"] canvas') ? "WebGL" : "DOM"`,
    SESSION,
  );

  // Through the back end: from the command line that replaces the shell with cat until the
  // emulator has processed everything before the exit notice.
  await app.script(
    `const id = arguments[0];
     const run = (window.__tv = { start: 0, end: 0, bytes: 0 });
     window.__CALDROW__.listen("pty-data", (p) => {
       const d = p.id === id ? p.data : "";
       run.bytes += (d.length / 4) * 3 - (d.endsWith("==") ? 2 : d.endsWith("=") ? 1 : 0);
     });
     window.__CALDROW__.listen("pty-exit", (p) => {
       if (p.id === id) window.__caldrowTerminal(id).write("", () => { run.end = performance.now(); });
     });
     run.start = performance.now();
     window.__CALDROW__.invoke("pty_write", { id, data: arguments[1] });`,
    SESSION,
    `exec cat '${file}'\r`,
  );
  await waitFor(() => app.script("return window.__tv.end > 0"), "all of cat's output", 600_000, 50);
  const viaBackEnd = await app.script("const r = window.__tv; return { ms: r.end - r.start, bytes: r.bytes }");

  const alone = await app.driver.executeAsyncScript(WRITE_ALONE, SESSION, TOTAL, CHUNK, HIGH, LOW);

  const mbps = (r) => r.bytes / 1e6 / (r.ms / 1000);
  console.log(`terminal view, ${TOTAL / 1024 / 1024} MiB of cat output (${renderer} renderer):`);
  console.log(`  through the back end: ${fmt(viaBackEnd.ms, 0)} ms, ${fmt(mbps(viaBackEnd))} MB/s (${viaBackEnd.bytes} bytes)`);
  console.log(`  xterm.js alone in the page: ${fmt(alone.ms, 0)} ms, ${fmt(mbps(alone))} MB/s (${alone.bytes} bytes)`);
  console.log(`  ratio (back end / alone): ${fmt(mbps(viaBackEnd) / mbps(alone), 2)} (target >= 0.9)`);
} finally {
  await app.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}
