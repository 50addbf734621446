// The last git summary of each folder: a call running for a folder is shared, and at most four
// git_summary calls run at once (the rest wait in order for a free place).
import { create } from "zustand";
import { commands, type GitSummary } from "../ipc/commands";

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
