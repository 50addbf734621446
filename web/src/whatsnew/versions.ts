// Version order of the release history and the releases a user has or has not seen.
import { RELEASES, type Release } from "./releases";

function split(v: string): { nums: number[]; pre: string | null } {
  const dash = v.indexOf("-");
  const main = dash < 0 ? v : v.slice(0, dash);
  const nums = main.split(".").map((p) => (/^\d+$/.test(p) ? Number(p) : 0));
  return { nums, pre: dash < 0 ? null : v.slice(dash + 1) };
}

export function compareVersions(a: string, b: string): number {
  const x = split(a);
  const y = split(b);
  for (let i = 0; i < 3; i++) {
    const d = (x.nums[i] ?? 0) - (y.nums[i] ?? 0);
    if (d) return d;
  }
  if (x.pre === y.pre) return 0;
  if (x.pre === null) return 1;
  if (y.pre === null) return -1;
  const p = x.pre.split(".");
  const q = y.pre.split(".");
  for (let i = 0; i < Math.max(p.length, q.length); i++) {
    if (i >= p.length) return -1;
    if (i >= q.length) return 1;
    const numeric = /^\d+$/.test(p[i]) && /^\d+$/.test(q[i]);
    const d = numeric ? Number(p[i]) - Number(q[i]) : p[i].localeCompare(q[i]);
    if (d) return d;
  }
  return 0;
}

export function releasesUpTo(current: string, releases: Release[] = RELEASES): Release[] {
  const pre = current.includes("-");
  return releases
    .filter((r) => (pre || !r.version.includes("-")) && compareVersions(r.version, current) <= 0)
    .sort((a, b) => compareVersions(b.version, a.version));
}

export function releasesSince(since: string, current: string, releases: Release[] = RELEASES): Release[] {
  return releasesUpTo(current, releases).filter((r) => compareVersions(r.version, since) > 0);
}

export function latestReleases(current: string, count = 8, releases: Release[] = RELEASES): Release[] {
  return releasesUpTo(current, releases).slice(0, count);
}

/** A note's short name and body: "Name: rest" when the colon sits early enough, else the kind's label. */
export function splitNote(text: string, kindLabel: string): { name: string; body: string } {
  const at = text.indexOf(": ");
  if (at >= 1 && at <= 48) {
    const body = text.slice(at + 2);
    return { name: text.slice(0, at), body: body.charAt(0).toUpperCase() + body.slice(1) };
  }
  return { name: kindLabel, body: text };
}
