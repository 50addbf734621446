// The bridge in the real window: round-trip time of invoke and back end → page event
// throughput in 8 KiB Base64 chunks, each next to the same transfer done inside the page alone.
import { startApp, waitFor } from "../../e2e/lib/app.js";
import { busiestThreads, threadTotals } from "../idle/procs.js";

const CALLS = 3000;
const GROUP = 10;
const CHUNKS = 4000;
const CHUNK_BYTES = 8192;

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
     });
     window.__bench.start = performance.now();`,
    CHUNKS,
  );
  const threadsBefore = threadTotals(app.pid);
  await app.invoke("automation_emit", { event: "bench-data", count: CHUNKS, bytes: CHUNK_BYTES });
  await waitFor(() => app.script("return window.__bench.end > 0"), "every chunk", 300_000, 20);
  const viaBridge = await app.script("const b = window.__bench; return { ms: b.end - b.start, bytes: b.bytes }");
  // Where the time went: the back end's producing thread and main loop, the web process's threads.
  const threads = busiestThreads(threadsBefore, threadTotals(app.pid), viaBridge.ms / 1000, 5);

  const inPage = await app.driver.executeAsyncScript(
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
  const line = (r) => `p50 ${fmt(r.p50)} ms, p99 ${fmt(r.p99)} ms, mean ${fmt(r.mean)} ms`;
  console.log(`bridge round trip, ${CALLS} calls (groups of ${GROUP}): ${line(rtt.bridge)} (target: p50 < 0.5 ms)`);
  console.log(`  in-page message round trip:  ${line(rtt.local)}`);
  console.log(`  ratio (bridge / in-page, mean): ${fmt(rtt.bridge.mean / Math.max(rtt.local.mean, 1e-3), 1)}x`);
  console.log(`events back end -> page, ${CHUNKS} x 8 KiB Base64: ${fmt(mbps(viaBridge), 1)} MB/s`);
  console.log(`  busiest threads meanwhile: ${threads.join("; ")}`);
  console.log(`  same chunks inside the page:  ${fmt(mbps(inPage), 1)} MB/s`);
  console.log(`  ratio (bridge / in-page): ${fmt(mbps(viaBridge) / mbps(inPage), 2)} (target >= 0.9)`);
} finally {
  await app.stop();
}
