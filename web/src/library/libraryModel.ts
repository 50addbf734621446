// What the Library lists and where its items go: entries, their order under a search, usage texts
// and the session a prompt or snippet is sent to.
import type { Snippet } from "../ipc/commands";
import { fuzzyMatch } from "../lib/fuzzy";
import { ageText } from "../state/workspaceHelpers";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { labelAmongSiblings } from "../state/sessionLabels";
import type { Prompt } from "./promptLibrary";
import type { SnippetUse } from "./snippetLibrary";

export interface Entry {
  id: string;
  title: string;
  body: string;
  uses: number;
  lastUsedAt: number;
}

export function promptEntry(p: Prompt): Entry {
  return { id: p.id, title: p.glyph ? `${p.glyph} ${p.title}` : p.title, body: p.body, uses: p.uses ?? 0, lastUsedAt: p.lastUsedAt ?? 0 };
}

export function snippetEntry(s: Snippet, use: SnippetUse): Entry {
  const body = [s.command, s.description ?? "", ...(s.tags ?? [])].filter(Boolean).join(" ");
  return { id: s.id, title: s.name, body, uses: use[s.id]?.n ?? 0, lastUsedAt: use[s.id]?.at ?? 0 };
}

export interface Ranked {
  entry: Entry;
  positions: number[];
}

export function rankEntries(entries: Entry[], search: string): Ranked[] {
  if (!search.trim()) {
    const used = entries.filter((e) => e.lastUsedAt > 0).sort((a, b) => b.lastUsedAt - a.lastUsedAt);
    return [...used, ...entries.filter((e) => !(e.lastUsedAt > 0))].map((entry) => ({ entry, positions: [] }));
  }
  return entries
    .map((entry) => ({ entry, m: fuzzyMatch(search, entry.title, [entry.body]) }))
    .filter((x): x is { entry: Entry; m: NonNullable<typeof x.m> } => !!x.m)
    .sort((a, b) => b.m.score - a.m.score || b.entry.lastUsedAt - a.entry.lastUsedAt)
    .map(({ entry, m }) => ({ entry, positions: m.positions }));
}

export function usageText(uses: number, lastUsedAt: number, now = Date.now()): string {
  if (!uses) return "";
  const age = ageText(lastUsedAt, now);
  return `${uses === 1 ? "used once" : `used ${uses} times`}${age === "now" ? " · just now" : age ? ` · ${age} ago` : ""}`;
}

/** The Library's target: the focused non-SSH session of the focused workspace, else its newest. */
export function libraryTarget(): SessionEntry | null {
  const st = useWorkspaceState.getState();
  const ok = (s: SessionEntry) => s.kind !== "ssh" && s.workspaceId === st.focusedWorkspaceId;
  const focused = st.sessions.find((s) => s.id === st.focusedSessionId);
  if (focused && ok(focused)) return focused;
  return st.sessions.filter(ok).sort((a, b) => b.createdAt - a.createdAt)[0] ?? null;
}

/** The session a Library action goes to, named as its block names it (the palette just says "the terminal"). */
export function targetLabel(s: SessionEntry, library: boolean): string {
  if (library) return (s.name ?? "").trim() || labelAmongSiblings(s, useWorkspaceState.getState().sessions);
  return s.agentView === "chat" ? "Claude" : "the terminal";
}
