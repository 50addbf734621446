// The branch of a session that works in its own worktree, shown in the session's head.
import { tildify } from "../lib/paths";
import type { SessionEntry } from "../state/workspaceState";

export function BranchBadge({ session }: { session: SessionEntry }) {
  const w = session.worktree;
  if (!w) return null;
  return (
    <span className="branch-badge" data-tip={`Its own worktree, from ${w.base}`} data-tip-sub={tildify(w.path)} data-testid="branch-badge">
      <span aria-hidden>⎇</span> {w.branch}
    </span>
  );
}
