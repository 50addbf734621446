// The last git summary of each folder, asked for at most once at a time per folder.
import { create } from "zustand";
import { commands, type GitSummary } from "../ipc/commands";

interface Entry {
  summary: GitSummary | null;
  at: number;
}

const inFlight = new Map<string, Promise<GitSummary | null>>();

export const useGitSummaries = create<{ byFolder: Record<string, Entry> }>()(() => ({ byFolder: {} }));

/** The kept summary when younger than maxAge ms, else a fresh one; failures are kept as null. */
export function ensureGitSummary(folder: string, maxAge: number): Promise<GitSummary | null> {
  const kept = useGitSummaries.getState().byFolder[folder];
  if (kept && Date.now() - kept.at < maxAge) return Promise.resolve(kept.summary);
  const running = inFlight.get(folder);
  if (running) return running;
  const p = commands
    .gitSummary(folder)
    .catch(() => null)
    .then((summary) => {
      inFlight.delete(folder);
      useGitSummaries.setState((s) => ({ byFolder: { ...s.byFolder, [folder]: { summary, at: Date.now() } } }));
      return summary;
    });
  inFlight.set(folder, p);
  return p;
}
