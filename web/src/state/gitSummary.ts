// The last git summary of each folder: a call running for a folder is shared, and at most four
// git_summary calls run at once (the rest wait in order for a free place).
import { useEffect } from "react";
import { create } from "zustand";
import { commands, type GitSummary } from "../ipc/commands";
import { useWorkspaceState } from "./workspaceState";

interface Entry {
  summary: GitSummary | null;
  at: number;
}

const inFlight = new Map<string, Promise<GitSummary | null>>();
const MAX_RUNNING = 4;
let running = 0;
const waiting: (() => void)[] = [];

async function limited<T>(work: () => Promise<T>): Promise<T> {
  if (running >= MAX_RUNNING) await new Promise<void>((resolve) => waiting.push(resolve));
  running++;
  try {
    return await work();
  } finally {
    running--;
    waiting.shift()?.();
  }
}

export const useGitSummaries = create<{ byFolder: Record<string, Entry> }>()(() => ({ byFolder: {} }));

/** The kept summary when younger than maxAge ms, else a fresh one (maxAge 0: never a shared
 *  one); failures are kept as null. */
export function ensureGitSummary(folder: string, maxAge = 30_000): Promise<GitSummary | null> {
  const kept = useGitSummaries.getState().byFolder[folder];
  if (kept && Date.now() - kept.at < maxAge) return Promise.resolve(kept.summary);
  const shared = inFlight.get(folder);
  if (shared && maxAge > 0) return shared;
  const p = limited(() => commands.gitSummary(folder))
    .catch(() => null)
    .then((summary) => {
      if (inFlight.get(folder) === p) inFlight.delete(folder);
      useGitSummaries.setState((s) => ({ byFolder: { ...s.byFolder, [folder]: { summary, at: Date.now() } } }));
      return summary;
    });
  inFlight.set(folder, p);
  return p;
}

/** A session may have changed files (a command ended, an agent wrote or ran something): the
 *  summaries shown of its folders — its own, its chat's and its workspace's — are read again.
 *  A second ask within a second shares the first. */
export function refreshSessionSummaries(sessionId: string): void {
  const st = useWorkspaceState.getState();
  const s = st.sessions.find((x) => x.id === sessionId);
  if (!s) return;
  const ws = st.workspaces.find((w) => w.id === s.workspaceId);
  const shown = useGitSummaries.getState().byFolder;
  for (const folder of new Set([s.cwd, s.chatCwd, ws?.cwd?.trim()])) {
    if (folder && shown[folder]) void ensureGitSummary(folder, 1_000);
  }
}

/** Asks for the summary of every workspace folder, each folder once: what a view that shows
 *  them does as it opens, so its rows only read the cache. */
export function ensureWorkspaceGitSummaries(maxAge = 30_000): Promise<(GitSummary | null)[]> {
  const folders = new Set(useWorkspaceState.getState().workspaces.map((w) => w.cwd?.trim()).filter((f): f is string => !!f));
  return Promise.all([...folders].map((f) => ensureGitSummary(f, maxAge)));
}

/** On opening, asks for every workspace folder's summary; answers the kept entry of `folder`
 *  (undefined while none) so the caller redraws when it comes. */
export function useWorkspaceGitSummaries(folder: string | null | undefined): Entry | undefined {
  useEffect(() => void ensureWorkspaceGitSummaries(), []);
  const key = folder?.trim();
  return useGitSummaries((s) => (key ? s.byFolder[key] : undefined));
}

/** A folder's uncommitted changes, said as what they are: "4 changes". */
export const changesText = (n: number) => `${n} ${n === 1 ? "change" : "changes"}`;
