// The command history palette's logic: which commands a query and scope list, how old each run
// reads, and which parts of a command the query marks.

export interface HistoryEntry {
  command: string;
  workspaceId: string;
  ts: number;
}

export const HISTORY_ROWS_MAX = 200;

/** The query's words: trimmed, lower-cased, split at white space. */
export function queryWords(query: string): string[] {
  const q = query.trim().toLowerCase();
  return q ? q.split(/\s+/) : [];
}

/** The entries listed for a query, in the answer's order: with a workspace scope only that
 * workspace's entries, each command once, every word contained, at most 200. */
export function filterHistory(entries: readonly HistoryEntry[], query: string, scopeWorkspaceId: string | null): HistoryEntry[] {
  const words = queryWords(query);
  const seen = new Set<string>();
  const out: HistoryEntry[] = [];
  for (const e of entries) {
    if (scopeWorkspaceId && e.workspaceId !== scopeWorkspaceId) continue;
    const command = e.command.trim();
    if (!command || seen.has(command)) continue;
    seen.add(command);
    const low = command.toLowerCase();
    if (!words.every((w) => low.includes(w))) continue;
    out.push(command === e.command ? e : { ...e, command });
    if (out.length >= HISTORY_ROWS_MAX) break;
  }
  return out;
}

/** How long ago `ts` (seconds) was, against `nowMs`: "" for no time, "now", "5m", "3h", "2d", else a short date. */
export function relativeTime(ts: number, nowMs: number): string {
  if (!ts) return "";
  const secs = Math.max(0, Math.floor(nowMs / 1000 - ts));
  if (secs < 60) return "now";
  if (secs < 3600) return `${Math.floor(secs / 60)}m`;
  if (secs < 86_400) return `${Math.floor(secs / 3600)}h`;
  if (secs < 7 * 86_400) return `${Math.floor(secs / 86_400)}d`;
  return new Date(ts * 1000).toLocaleDateString(undefined, { month: "short", day: "numeric" });
}

/** The command cut into runs, with every occurrence of every query word marked (overlaps merged). */
export function markRuns(text: string, words: readonly string[]): { text: string; mark: boolean }[] {
  const low = text.toLowerCase();
  const marked = new Array<boolean>(text.length).fill(false);
  for (const w of words) {
    // Lower-casing keeps the length of almost every text; where it does not, marks would land wrong.
    if (!w || low.length !== text.length) continue;
    for (let at = low.indexOf(w); at >= 0; at = low.indexOf(w, at + 1)) marked.fill(true, at, at + w.length);
  }
  const runs: { text: string; mark: boolean }[] = [];
  for (let i = 0; i < text.length; i++) {
    const last = runs.at(-1);
    if (last && last.mark === marked[i]) last.text += text[i];
    else runs.push({ text: text[i], mark: marked[i] });
  }
  return runs;
}

/** The message of an empty list. */
export function emptyMessage(query: string, scopeName: string | null, scoped: boolean): string {
  const q = query.trim();
  if (q) return `No command matches “${q}”.`;
  if (scoped) return `Nothing run in ${scopeName || "this workspace"} yet.`;
  return "No shell history yet — run something in a terminal first.";
}
