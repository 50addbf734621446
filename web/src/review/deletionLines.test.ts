import { describe, expect, it } from "vitest";
import { cutList, worktreeDeletionLines } from "./deletionLines";

const entry = (branch: string, changes: number, extra = {}) => ({ path: `/p/${branch}`, branch, exists: true, changes, sample: ["a", "b", "c", "d"].slice(0, changes), ...extra });

describe("worktree lines of a workspace deletion", () => {
  it("cuts lists at three paths", () => {
    expect(cutList(["a", "b", "c", "d", "e"], 7)).toBe("a, b, c and 4 more");
    expect(cutList(["a", "b"], 2)).toBe("a, b");
  });

  it("says what its own and its chats' worktrees lose", () => {
    const { lines, discardsChanges } = worktreeDeletionLines({
      own: entry("feat/x", 4, { ignored: 1, ignoredSample: [".env"] }),
      sessionWorktrees: [entry("caldrow/a", 2), entry("caldrow/b", 0), { ...entry("caldrow/gone", 1), exists: false }],
      openSessions: 3,
      busySessions: 1,
    });
    expect(discardsChanges).toBe(true);
    expect(lines).toEqual([
      "4 uncommitted changes in the worktree feat/x will be lost: a, b, c and 1 more.",
      "1 git-ignored file in it is deleted too: .env.",
      "2 uncommitted changes in its chats' worktrees (caldrow/a) will be lost.",
      "Its chats' 2 worktrees are removed; a branch with commits is kept.",
      "3 open sessions (1 busy) will be stopped.",
      "Its Claude login, chats and shell history wait in Recently deleted for 30 days.",
    ]);
  });

  it("words a clean worktree, an unknown ignored count and a failed check", () => {
    expect(worktreeDeletionLines({ own: entry("w", 0), sessionWorktrees: [], openSessions: 0, busySessions: 0 }).lines.slice(0, 2)).toEqual([
      "Its worktree w is removed (no uncommitted changes; the branch and its commits are kept).",
      "Ignored files in the worktree (build output, .env…) go too.",
    ]);
    const failed = worktreeDeletionLines({ own: { unchecked: true, branch: "w" }, sessionWorktrees: [], openSessions: 0, busySessions: 0 });
    expect(failed.lines[0]).toBe("Couldn't check the worktree w for uncommitted changes — if it has any, it's kept on disk.");
    expect(failed.discardsChanges).toBe(false);
  });
});
