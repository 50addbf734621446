// The worktree lines of the confirmation before one workspace is deleted: what its own worktree
// and its chats' worktrees would lose, and which sessions stop. The workspace delete words its
// dialog from these.
import { count } from "./worktreeStore";

export interface WorktreeStatusEntry {
  path: string;
  branch: string;
  exists: boolean;
  changes: number;
  sample: string[];
  ignored?: number;
  ignoredSample?: string[];
}

export interface DeletionFacts {
  /** The workspace's own worktree: its status, "unchecked" when the check failed (branch when known), or none. */
  own: WorktreeStatusEntry | { unchecked: true; branch?: string } | null;
  sessionWorktrees: WorktreeStatusEntry[];
  openSessions: number;
  busySessions: number;
}

/** The first three paths, then " and <n> more" when `total` is larger than what is shown. */
export function cutList(paths: string[], total: number): string {
  const shown = paths.slice(0, 3);
  const rest = total - shown.length;
  return shown.join(", ") + (rest > 0 ? ` and ${rest} more` : "");
}

export function worktreeDeletionLines(f: DeletionFacts): { lines: string[]; discardsChanges: boolean } {
  const lines: string[] = [];
  let discardsChanges = false;
  const own = f.own;
  if (own && "unchecked" in own) {
    lines.push(`Couldn't check the worktree${own.branch ? ` ${own.branch}` : ""} for uncommitted changes — if it has any, it's kept on disk.`);
  } else if (own?.exists) {
    if (own.changes > 0) {
      discardsChanges = true;
      lines.push(`${count(own.changes, "uncommitted change")} in the worktree ${own.branch} will be lost: ${cutList(own.sample, own.changes)}.`);
    } else {
      lines.push(`Its worktree ${own.branch} is removed (no uncommitted changes; the branch and its commits are kept).`);
    }
    if (own.ignored === undefined) lines.push("Ignored files in the worktree (build output, .env…) go too.");
    else if (own.ignored > 0) {
      const sample = own.ignoredSample?.length ? `: ${cutList(own.ignoredSample, own.ignored)}` : "";
      lines.push(`${count(own.ignored, "git-ignored file")} in it ${own.ignored === 1 ? "is" : "are"} deleted too${sample}.`);
    }
  }
  const existing = f.sessionWorktrees.filter((w) => w.exists);
  if (existing.length) {
    const changed = existing.filter((w) => w.changes > 0);
    if (changed.length) {
      discardsChanges = true;
      const total = changed.reduce((n, w) => n + w.changes, 0);
      lines.push(`${count(total, "uncommitted change")} in its chats' worktrees (${changed.map((w) => w.branch).join(", ")}) will be lost.`);
    }
    lines.push(`${existing.length === 1 ? "Its chat's worktree is" : `Its chats' ${existing.length} worktrees are`} removed; a branch with commits is kept.`);
  }
  if (f.openSessions > 0) {
    lines.push(`${count(f.openSessions, "open session")}${f.busySessions ? ` (${f.busySessions} busy)` : ""} will be stopped.`);
  }
  lines.push("Its Claude login, chats and shell history wait in Recently deleted for 30 days.");
  return { lines, discardsChanges };
}
