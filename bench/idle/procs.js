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

export function isWebProcess(pid) {
  return (read(`/proc/${pid}/comm`) ?? "").startsWith("WebKitWebProces");
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
