// The bridge in the real window: round-trip time of invoke and back end → page event
// throughput in 8 KiB Base64 chunks, each next to the same transfer done inside the page alone;
// the events also beside the engine's own floor, a bare WebKitGTK program (bare.c) delivering
// the same chunks by the same engine call in batches of the same size.
import { execFileSync } from "node:child_process";
import { startApp, waitFor } from "../../e2e/lib/app.js";
import { busiestThreads, engineSettings, sleep, threadTotals } from "../idle/procs.js";

const CALLS = 3000;
const GROUP = 10;
const CHUNKS = 4000;
const CHUNK_BYTES = 8192;
const ROUNDS = 11;
// Each transfer leaves work behind it (the collector's debt of some 40 MB of strings, a bare
// program's processes ending): the next waits for that to pass, whichever it is.
const SETTLE_MS = 1000;
// The shell's largest batch and the deliveries of that size it has out at once (Shell::kMaxBatchBytes,
// EvaluationsOut::kMaxBytes / Shell::kMaxBatchBytes).
const BATCH_BYTES = 1 << 20;
const DELIVERIES_OUT = 4;

const bareBinary = process.env.CALDROW_BARE_ENGINE;
if (!bareBinary) throw new Error("CALDROW_BARE_ENGINE: the bare engine's program (bench/bridge/run builds it)");

// MB/s of the bare program, delivering by "call" (a function of constant source, the batch its
// argument) or "script" (a script per batch), with the engine settings our web process has.
function bareEngine(how, settings) {
  const args = [how, CHUNKS, CHUNK_BYTES, BATCH_BYTES, DELIVERIES_OUT].map(String);
  const out = execFileSync(bareBinary, args, { env: { ...process.env, ...settings }, encoding: "utf8", timeout: 120_000 });
  return Number(out.trim());
}

function fmt(n, digits = 3) {
  return n.toFixed(digits);
}

const app = await startApp();
try {
  // The page's clock ticks in whole milliseconds, coarser than one call: each sample is the mean
  // of a group of GROUP calls made one after another, so it sits on a grid of 1/GROUP ms, and a
  // percentile read as a grid point would jump a whole step between runs of the same code. The
  // clock's phase at a group's start is random, so a group of true mean d reads as one of the two
  // grid points around d, the nearer one more often: the share of samples at or below a grid point
  // is about the share of groups truly below the half step after it, and a percentile is read
  // between those half steps.
  const rtt = await app.driver.executeAsyncScript(
    `const [calls, group, done] = arguments;
     const step = 1 / group;
     const pct = (xs, p) => {
       const s = [...xs].sort((a, b) => a - b);
       const want = p * s.length;
       let below = 0;
       for (let i = 0; i < s.length; ) {
         let j = i;
         while (j < s.length && s[j] - s[i] < step / 2) j++;
         if (below + (j - i) >= want) return s[i] - step / 2 + step * (want - below) / (j - i);
         below = j;
         i = j;
       }
       return s[s.length - 1];
     };
     (async () => {
       const measure = async (once) => {
         const samples = [];
         const begin = performance.now();
         for (let g = 0; g < calls / group; g++) {
           const t = performance.now();
           for (let i = 0; i < group; i++) await once(i);
           samples.push((performance.now() - t) / group);
         }
         return { p50: pct(samples, 0.5), p99: pct(samples, 0.99), mean: (performance.now() - begin) / calls };
       };
       const bridge = await measure((i) => window.__CALDROW__.invoke("automation_echo", { value: i }));
       const { port1, port2 } = new MessageChannel();
       port2.onmessage = (e) => port2.postMessage(e.data);
       const local = await measure((i) => new Promise((resolve) => { port1.onmessage = resolve; port1.postMessage({ value: i }); }));
       done({ bridge, local });
     })();`,
    CALLS,
    GROUP,
  );

  // Back end → page: the listener decodes each chunk, as the terminal view does.
  await app.script(
    `window.__bench = { count: 0, bytes: 0, start: 0, end: 0 };
     window.__CALDROW__.listen("bench-data", (p) => {
       const b = window.__bench;
       b.bytes += atob(p.data).length;
       if (++b.count === arguments[0]) b.end = performance.now();
     });`,
    CHUNKS,
  );
  const viaBridge = async () => {
    await app.script("Object.assign(window.__bench, { count: 0, bytes: 0, start: 0, end: 0 })");
    const threadsBefore = threadTotals(app.pid);
    // The clock starts where the page asks for the chunks, as the in-page transfer's starts where
    // it sends them: not before the test driver's own round trip to the page.
    await app.script(
      `window.__bench.start = performance.now();
       return window.__CALDROW__.invoke("automation_emit", { event: "bench-data", count: arguments[0], bytes: arguments[1] });`,
      CHUNKS,
      CHUNK_BYTES,
    );
    await waitFor(() => app.script("return window.__bench.end > 0"), "every chunk", 300_000, 20);
    const r = await app.script("const b = window.__bench; return { ms: b.end - b.start, bytes: b.bytes }");
    // Where the time went: the back end's producing thread and main loop, the web process's threads.
    return { ...r, threads: busiestThreads(threadsBefore, threadTotals(app.pid), r.ms / 1000, 5) };
  };
  const inPage = () =>
    app.driver.executeAsyncScript(
      `const [chunks, size, done] = arguments;
       let raw = "";
       for (let i = 0; i < size; i++) raw += String.fromCharCode((i * 31 + 7) & 255);
       const data = btoa(raw);
       const { port1, port2 } = new MessageChannel();
       let count = 0, bytes = 0;
       const start = performance.now();
       port2.onmessage = (e) => {
         bytes += atob(e.data.data).length;
         if (++count === chunks) done({ ms: performance.now() - start, bytes });
       };
       for (let seq = 0; seq < chunks; seq++) port1.postMessage({ id: "automation", seq, data });`,
      CHUNKS,
      CHUNK_BYTES,
    );
  const mbps = (r) => r.bytes / 1e6 / (r.ms / 1000);
  // A transfer takes a fraction of a second, and one figure moves by a third between runs of the
  // same code: each round takes the four figures one after another, starting with the next one
  // each round so that none always comes first after the machine's other work, and the medians
  // of many rounds are read.
  const settings = engineSettings(app.pid);
  const ways = [
    async (r) => {
      const bridge = await viaBridge();
      r.bridge = mbps(bridge);
      r.threads = bridge.threads;
    },
    async (r) => {
      r.page = mbps(await inPage());
    },
    async (r) => {
      r.call = bareEngine("call", settings);
    },
    async (r) => {
      r.script = bareEngine("script", settings);
    },
  ];
  const rounds = [];
  for (let i = 0; i < ROUNDS; i++) {
    const round = {};
    for (let k = 0; k < ways.length; k++) {
      await ways[(i + k) % ways.length](round);
      await sleep(SETTLE_MS);
    }
    rounds.push(round);
  }
  const median = (key) => [...rounds].map((r) => r[key]).sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];

  const line = (r) => `p50 ${fmt(r.p50)} ms, p99 ${fmt(r.p99)} ms, mean ${fmt(r.mean)} ms`;
  console.log(`bridge round trip, ${CALLS} calls (groups of ${GROUP}): ${line(rtt.bridge)} (target: p50 < 0.5 ms)`);
  console.log(`  in-page message round trip:  ${line(rtt.local)}`);
  console.log(`  ratio (bridge / in-page, mean): ${fmt(rtt.bridge.mean / Math.max(rtt.local.mean, 1e-3), 1)}x`);
  const how = Object.entries(settings).map(([k, v]) => `${k}=${v}`).join(" ") || "engine defaults";
  console.log(`events back end -> page, ${CHUNKS} x 8 KiB Base64, ${ROUNDS} rounds; the engine alone is a bare WebKitGTK window (${how})`);
  console.log("  with the same chunks and batches, by the same call (a function of constant source, the batch its argument) or by a script per batch:");
  rounds.forEach((r, i) => {
    console.log(`  round ${i + 1}: bridge ${fmt(r.bridge, 1)} MB/s, inside the page ${fmt(r.page, 1)}, the engine alone ${fmt(r.call, 1)} (by a script per batch ${fmt(r.script, 1)}); bridge / in-page ${fmt(r.bridge / r.page, 2)}, bridge / the engine alone ${fmt(r.bridge / r.call, 2)}, the engine alone / in-page ${fmt(r.call / r.page, 2)}`);
  });
  const middle = [...rounds].sort((a, b) => a.bridge - b.bridge)[Math.floor(ROUNDS / 2)];
  console.log(`  busiest threads in the median bridge round: ${middle.threads.join("; ")}`);
  const ratios = rounds.map((r) => ({ page: r.bridge / r.page, engine: r.bridge / r.call, floor: r.call / r.page }));
  const mid = (key) => ratios.map((r) => r[key]).sort((a, b) => a - b)[Math.floor(ROUNDS / 2)];
  console.log(`  median: bridge ${fmt(median("bridge"), 1)} MB/s, inside the page ${fmt(median("page"), 1)}, the engine alone ${fmt(median("call"), 1)} (by a script per batch ${fmt(median("script"), 1)})`);
  console.log(`  ratio (bridge / in-page): ${fmt(mid("page"), 2)} (target >= 0.9); bridge / the engine alone: ${fmt(mid("engine"), 2)}; the engine alone / in-page: ${fmt(mid("floor"), 2)}`);
} finally {
  await app.stop();
}
