// What the hosts screen learns about a host in the background: its probe and its home listing,
// cached for the page's life and asked once at a time, and the words the screen makes of them.
import { create } from "zustand";
import { invoke } from "../ipc/bridge";
import type { RemoteEntry } from "../ipc/commands";
import { HOSTKEY_UNKNOWN, type CloseClass } from "../ssh/sshModel";

export interface ProbeResult {
  latencyMs: number | null;
  system: string | null;
  uptimeSecs: number | null;
  load: [number, number] | null;
  error: string | null;
}

export const PROBE_FRESH_MS = 60_000;
export const FILES_FRESH_MS = 30_000;

interface ChecksState {
  probes: Record<string, { at: number; result: ProbeResult }>;
  files: Record<string, { at: number; entries: RemoteEntry[] | null; error: string | null }>;
  sftpOnly: Record<string, boolean>;
  passwords: Record<string, boolean>;
  /** Raised when answers went stale before their time: the screen checks its host again. */
  staleness: number;
}

export const useHostChecks = create<ChecksState>()(() => ({ probes: {}, files: {}, sftpOnly: {}, passwords: {}, staleness: 0 }));

const running = new Map<string, Promise<unknown>>();

/** One running request per key: a second caller gets the first one's promise. */
export function singleFlight<T>(key: string, run: () => Promise<T>): Promise<T> {
  const had = running.get(key);
  if (had) return had as Promise<T>;
  const p = run().finally(() => running.delete(key));
  running.set(key, p);
  return p;
}

export function isFresh(hostId: string, now = Date.now()): { probe: boolean; files: boolean } {
  const s = useHostChecks.getState();
  const p = s.probes[hostId];
  const f = s.files[hostId];
  return { probe: !!p && now - p.at < PROBE_FRESH_MS, files: !!f && now - f.at < FILES_FRESH_MS };
}

export function dropChecks(hostId: string): void {
  useHostChecks.setState((s) => {
    const probes = { ...s.probes };
    const files = { ...s.files };
    delete probes[hostId];
    delete files[hostId];
    return { probes, files };
  });
}

/** Something the answers depend on changed (a key accepted, a sign-in made): the answers of
 *  `hostIds` (of every host without) stay shown, as stale, until their next check replaces them. */
export function staleChecks(hostIds?: string[]): void {
  const stale = <T extends { at: number }>(entries: Record<string, T>) =>
    Object.fromEntries(Object.entries(entries).map(([id, e]) => [id, !hostIds || hostIds.includes(id) ? { ...e, at: 0 } : e]));
  useHostChecks.setState((s) => ({ probes: stale(s.probes), files: stale(s.files), staleness: s.staleness + 1 }));
}

export function refreshSftpOnly(hostId: string): Promise<void> {
  return invoke<boolean>("sftp_only", { hostId }).then(
    (v) => useHostChecks.setState((s) => ({ sftpOnly: { ...s.sftpOnly, [hostId]: !!v } })),
    () => undefined,
  );
}

export function refreshHasPassword(hostId: string): Promise<void> {
  return invoke<boolean>("host_has_password", { hostId }).then(
    (v) => markPassword(hostId, !!v),
    () => undefined,
  );
}

export function markPassword(hostId: string, stored: boolean): void {
  useHostChecks.setState((s) => ({ passwords: { ...s.passwords, [hostId]: stored } }));
}

/** Probes and lists the host's home folder where the cached answers went stale. */
export async function checkHost(hostId: string): Promise<void> {
  void refreshSftpOnly(hostId);
  const fresh = isFresh(hostId);
  const jobs: Promise<unknown>[] = [];
  if (!fresh.probe)
    jobs.push(
      singleFlight(`probe:${hostId}`, async () => {
        let result: ProbeResult;
        try {
          result = await invoke<ProbeResult>("ssh_probe", { hostId });
        } catch (e) {
          result = { latencyMs: null, system: null, uptimeSecs: null, load: null, error: String(e) };
        }
        useHostChecks.setState((s) => ({ probes: { ...s.probes, [hostId]: { at: Date.now(), result } } }));
        void refreshSftpOnly(hostId);
      }),
    );
  if (!fresh.files)
    jobs.push(
      singleFlight(`files:${hostId}`, async () => {
        let entry: ChecksState["files"][string];
        try {
          entry = { at: Date.now(), entries: await invoke<RemoteEntry[]>("sftp_list", { hostId, path: "" }), error: null };
        } catch (e) {
          entry = { at: Date.now(), entries: null, error: String(e) };
        }
        useHostChecks.setState((s) => ({ files: { ...s.files, [hostId]: entry } }));
        void refreshSftpOnly(hostId);
      }),
    );
  await Promise.all(jobs);
}

// --- words ---

export const needsSignIn = (error: string) => /needs a password|permission denied|publickey/i.test(error);

/** The closing class a probe's error reads as (only the classes the status word tells apart). */
export function probeErrorClass(error: string): CloseClass {
  const t = error.toLowerCase();
  if (HOSTKEY_UNKNOWN.some((p) => t.includes(p))) return "hostkey-unknown";
  if (t.includes("host identification has changed") || t.includes("host key verification failed")) return "hostkey-changed";
  if (t.includes("could not resolve hostname") || t.includes("name or service not known") || t.includes("nodename nor servname")) return "dns";
  if (t.includes("connection refused")) return "refused";
  if (t.includes("timed out")) return "timeout";
  return "unreachable";
}

/** A status dot's colour says how the thing stands, whatever it is (a host, a shell, a forward,
 *  a saved password): green it works, amber it is on its way or waits for the user, red it
 *  failed, grey nothing is known or it ended. A session's own activity words (working, idle)
 *  would leave a host that answers without a colour, as no session works on it. */
export type Dot = "ok" | "pending" | "failed" | "none";

/** `unconfirmed`: the host's target changed on another computer and is not checked until the user confirms it. */
export function statusWord(phase: "connected" | "connecting" | null, probe: ProbeResult | null, unconfirmed = false): { word: string; dot: Dot } {
  if (phase === "connected") return { word: "Connected", dot: "ok" };
  if (phase === "connecting") return { word: "Connecting…", dot: "pending" };
  if (unconfirmed) return { word: "Needs confirmation", dot: "pending" };
  if (!probe) return { word: "Checking…", dot: "none" };
  if (!probe.error) return { word: "Reachable", dot: "ok" };
  if (needsSignIn(probe.error)) return { word: "Needs sign-in", dot: "failed" };
  if (probeErrorClass(probe.error) === "hostkey-unknown") return { word: "Key not confirmed", dot: "pending" };
  const words: Partial<Record<CloseClass, string>> = { refused: "Refused", dns: "Not found", "hostkey-changed": "Host key changed" };
  return { word: words[probeErrorClass(probe.error)] ?? "Unreachable", dot: "failed" };
}

export function uptimeText(secs: number | null): string {
  if (secs == null) return "—";
  if (secs >= 2 * 86400) return `${Math.floor(secs / 86400)} days`;
  if (secs >= 3600) return `${Math.floor(secs / 3600)} h`;
  return `${Math.max(1, Math.floor(secs / 60))} min`;
}

export function loadText(load: [number, number] | null): string {
  return load ? `${load[0].toFixed(2)} · ${load[1].toFixed(2)}` : "—";
}

/** The side list's short age: "now", "5m", "3h", "2d"; nothing when never. */
export function shortAge(at: number | undefined, now: number): string {
  if (!at) return "";
  const s = (now - at) / 1000;
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

/** "just now", "5 minutes ago", "1 hour ago"… */
export function longAge(at: number, now: number): string {
  const s = (now - at) / 1000;
  if (s < 60) return "just now";
  const [n, unit] = s < 3600 ? [Math.floor(s / 60), "minute"] : s < 86400 ? [Math.floor(s / 3600), "hour"] : [Math.floor(s / 86400), "day"];
  return `${n} ${unit}${n === 1 ? "" : "s"} ago`;
}

/** The home folder's first eight entries as the Files column shows them. */
export function homePreview(entries: RemoteEntry[]): RemoteEntry[] {
  const kept = entries.filter((e) => !e.name.startsWith(".") || e.name === ".bashrc" || e.name === ".zshrc");
  return kept
    .sort((a, b) => Number(b.isDir) - Number(a.isDir) || a.name.localeCompare(b.name))
    .slice(0, 8);
}

/** The Files column's size: bytes, else KB, MB or GB with one decimal. */
export function previewSize(size: number): string {
  if (!size) return "—";
  if (size < 1024) return `${size} B`;
  const units = ["KB", "MB", "GB"];
  let v = size / 1024;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  return `${v.toFixed(1)} ${units[u]}`;
}
