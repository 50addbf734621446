// CPU time and memory of the app's whole process tree (the back end, the web view's processes,
// the shells), read from /proc.
import fs from "node:fs";
import { execFileSync } from "node:child_process";
import { childrenOf } from "../../e2e/lib/app.js";

const TICKS = Number(execFileSync("getconf", ["CLK_TCK"], { encoding: "utf8" }).trim()) || 100;

export function tree(root) {
  const out = [root];
  for (let i = 0; i < out.length; i++) out.push(...childrenOf(out[i]));
  return out;
}

function read(file) {
  try {
    return fs.readFileSync(file, "utf8");
  } catch {
    return null; // the process ended meanwhile
  }
}

/** CPU seconds a process has used so far. */
export function cpuSeconds(pid) {
  const stat = read(`/proc/${pid}/stat`);
  if (!stat) return 0;
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(f[11]) + Number(f[12])) / TICKS;
}

/** A figure of /proc/<pid>/smaps_rollup in MB (the sum of the named lines). */
function rollupMb(pid, names) {
  const text = read(`/proc/${pid}/smaps_rollup`) ?? "";
  let kb = 0;
  for (const name of names) kb += Number(new RegExp(`^${name}:\\s+(\\d+) kB`, "m").exec(text)?.[1] ?? 0);
  return kb / 1024;
}

export const pssMb = (pid) => rollupMb(pid, ["Pss"]);
export const ussMb = (pid) => rollupMb(pid, ["Private_Clean", "Private_Dirty"]);
/** Memory backed by no file. Unlike USS it doesn't count a library's pages that the process
 *  happens to hold alone, which come and go with other programs using the same library. */
export const anonymousMb = (pid) => rollupMb(pid, ["Anonymous"]);

const PAGEMAP_CHUNK = 65536; // pages whose entries are read at once

// The mappings of a process that hold pages in memory, from /proc/<pid>/smaps. Reserved address
// space holds none (the engine's heap reserves many gigabytes and uses a little of them), and the
// vsyscall page lies above what pagemap covers.
function residentMappings(pid) {
  const out = [];
  let current = null;
  for (const line of (read(`/proc/${pid}/smaps`) ?? "").split("\n")) {
    const mapping = /^([0-9a-f]+)-([0-9a-f]+) (\S+)/.exec(line);
    if (mapping) {
      current = mapping[1].length > 12 ? null : { start: parseInt(mapping[1], 16), end: parseInt(mapping[2], 16) };
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB/.exec(line);
    if (rss && current && Number(rss[1]) > 0) out.push(current);
  }
  return out;
}

/** MB of distinct physical pages that the processes map: what their PSS would add up to if no
 *  other program shared those pages. PSS splits a shared library's pages among every process that
 *  maps them, other programs' as well, so the same app reads over 100 MB apart depending on what else
 *  runs; this figure doesn't move with them (it counts pages the app shares with programs outside
 *  it, such as the C library's, in full). Null where the kernel hides page frames (without root). */
export function distinctMb(pids) {
  const entries = Buffer.alloc(PAGEMAP_CHUNK * 8);
  // The entries as 32-bit words, low word first: the machine's own order, as pagemap writes them.
  const words = new Uint32Array(entries.buffer, entries.byteOffset, PAGEMAP_CHUNK * 2);
  const frames = new Set();
  let hidden = false;
  for (const pid of pids) {
    let pagemap;
    try {
      pagemap = fs.openSync(`/proc/${pid}/pagemap`, "r");
    } catch {
      continue; // the process ended meanwhile
    }
    try {
      for (const mapping of residentMappings(pid)) {
        const end = mapping.end / 4096;
        // A page's entry is 8 bytes: bit 63 says it is in memory, bits 0-54 are its frame.
        for (let page = mapping.start / 4096; page < end; page += PAGEMAP_CHUNK) {
          const got = fs.readSync(pagemap, entries, 0, Math.min(PAGEMAP_CHUNK, end - page) * 8, page * 8);
          for (let at = 0; at + 2 <= got / 4; at += 2) {
            const high = words[at + 1];
            if (!(high & 0x80000000)) continue;
            const frame = (high & 0x7fffff) * 2 ** 32 + words[at];
            if (frame === 0) hidden = true;
            frames.add(frame);
          }
        }
      }
    } catch {
      // the process ended meanwhile
    } finally {
      fs.closeSync(pagemap);
    }
  }
  return hidden ? null : (frames.size * 4096) / 2 ** 20;
}

/** A process's private memory in MB by where it lies, from /proc/<pid>/smaps: `heap` is the main
 *  thread's malloc heap; `jsHeap` the JavaScript engine's collected heap, which lives in one
 *  reservation of many gigabytes of address space that nothing else in the process comes near;
 *  `anonymous` the other anonymous mappings (other threads' malloc arenas, WebKit's own allocator,
 *  JIT code, stacks); `files` pages of mapped files. */
export function privateParts(pid) {
  const maps = [];
  for (const line of (read(`/proc/${pid}/smaps`) ?? "").split("\n")) {
    const mapping = /^([0-9a-f]+)-([0-9a-f]+) \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (mapping) {
      const name = mapping[3];
      const kind = name === "[heap]" ? "heap" : name.startsWith("/") ? "files" : "anonymous";
      maps.push({ start: parseInt(mapping[1], 16), end: parseInt(mapping[2], 16), kind: name && kind === "anonymous" ? "named" : kind, mb: 0 });
      continue;
    }
    const kb = /^Private_(?:Clean|Dirty):\s+(\d+) kB/.exec(line);
    if (kb && maps.length) maps[maps.length - 1].mb += Number(kb[1]) / 1024;
  }
  const parts = { heap: 0, jsHeap: 0, anonymous: 0, files: 0 };
  // Unnamed mappings that touch form one region; the reservation is split into many as it is used.
  for (let i = 0; i < maps.length; ) {
    if (maps[i].kind !== "anonymous") {
      parts[maps[i].kind === "named" ? "anonymous" : maps[i].kind] += maps[i].mb;
      i++;
      continue;
    }
    let j = i + 1;
    while (j < maps.length && maps[j].kind === "anonymous" && maps[j].start === maps[j - 1].end) j++;
    const region = maps.slice(i, j);
    const reservation = region[region.length - 1].end - region[0].start >= 2 ** 30;
    parts[reservation ? "jsHeap" : "anonymous"] += region.reduce((sum, m) => sum + m.mb, 0);
    i = j;
  }
  return parts;
}

export function isWebProcess(pid) {
  return (read(`/proc/${pid}/comm`) ?? "").startsWith("WebKitWebProces");
}

/** PSS in MB of the tree at `root`: all its processes, and its web processes alone. */
export function treePss(root) {
  const pids = tree(root);
  return { all: pids.reduce((s, p) => s + pssMb(p), 0), web: pids.filter(isWebProcess).reduce((s, p) => s + pssMb(p), 0) };
}

/** privateParts summed over the web processes of the tree at `root`. */
export function webParts(root) {
  const sum = { heap: 0, jsHeap: 0, anonymous: 0, files: 0 };
  for (const pid of tree(root).filter(isWebProcess)) {
    const parts = privateParts(pid);
    for (const key of Object.keys(sum)) sum[key] += parts[key];
  }
  return sum;
}

// The engine settings the program gave the web process of the tree at `root` (the renderer, CPU
// drawing), for a bare WebKitGTK program measured beside it; not the inspector server the test
// driver asks for.
export function engineSettings(root) {
  const web = tree(root).find(isWebProcess);
  const environ = fs.readFileSync(`/proc/${web}/environ`, "utf8").split("\0");
  const settings = environ.filter((e) => e.startsWith("WEBKIT_") && !e.startsWith("WEBKIT_INSPECTOR_"));
  return Object.fromEntries(settings.map((e) => [e.slice(0, e.indexOf("=")), e.slice(e.indexOf("=") + 1)]));
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** CPU ticks and wake-ups (context switches) so far of every thread of the tree, by "process:thread" name. */
export function threadTotals(root) {
  const totals = new Map();
  for (const pid of tree(root)) {
    let tids = [];
    try {
      tids = fs.readdirSync(`/proc/${pid}/task`);
    } catch {
      continue; // the process ended meanwhile
    }
    const process = (read(`/proc/${pid}/comm`) ?? "").trim();
    for (const tid of tids) {
      const stat = read(`/proc/${pid}/task/${tid}/stat`);
      const status = read(`/proc/${pid}/task/${tid}/status`);
      if (!stat || !status) continue;
      const name = `${process}:${stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")"))}`;
      const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
      const switches = (key) => Number(new RegExp(`^${key}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
      const t = totals.get(`${pid}/${tid}`) ?? { name, ticks: 0, wakes: 0 };
      t.ticks = Number(f[11]) + Number(f[12]);
      t.wakes = switches("voluntary_ctxt_switches") + switches("nonvoluntary_ctxt_switches");
      totals.set(`${pid}/${tid}`, t);
    }
  }
  return totals;
}

/** The busiest thread kinds between two threadTotals, as "name ×count: cpu %, wakes/s" lines. */
export function busiestThreads(before, after, seconds, top = 6) {
  const byName = new Map();
  for (const [key, t] of after) {
    const b = before.get(key) ?? { ticks: 0, wakes: 0 };
    const g = byName.get(t.name) ?? { name: t.name, ticks: 0, wakes: 0, count: 0 };
    g.ticks += t.ticks - b.ticks;
    g.wakes += t.wakes - b.wakes;
    g.count++;
    byName.set(t.name, g);
  }
  return [...byName.values()]
    .filter((g) => g.ticks > 0 || g.wakes > 0)
    .sort((a, b) => b.ticks - a.ticks || b.wakes - a.wakes)
    .slice(0, top)
    .map((g) => `${g.name} ×${g.count}: ${((g.ticks / TICKS / seconds) * 100).toFixed(2)} %, ${(g.wakes / seconds).toFixed(0)} wake-ups/s`);
}
