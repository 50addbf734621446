// Why a workspace can't have a worktree of its own, from its folder and that folder's git summary.
import type { GitSummary } from "../ipc/commands";
import { useGitSummaries } from "./gitSummary";
import { useWorkspaceState } from "./workspaceState";

/** Why a folder can't have a worktree, from its git summary (undefined: not fetched yet); null when it can. */
export function worktreeReasonOf(folder: string | null | undefined, summary: GitSummary | null | undefined): string | null {
  if (!folder) return "No folder";
  if (summary === undefined) return null;
  if (summary === null) return "Folder can't be read";
  if (!summary.isRepo) return "Not a git repository";
  if (!summary.branch) return "Not on a branch (detached HEAD)";
  return null;
}

/** The reason for a workspace from the cached summary; the views that show it ask for the
 *  summaries as they open. */
export function worktreeReason(workspaceId: string): string | null {
  const folder = useWorkspaceState.getState().workspaces.find((w) => w.id === workspaceId)?.cwd?.trim();
  return worktreeReasonOf(folder, folder ? useGitSummaries.getState().byFolder[folder]?.summary : undefined);
}

/** Lower-cases the first letter, for a reason that follows a dash. */
export const lowerFirst = (text: string) => text.charAt(0).toLowerCase() + text.slice(1);
