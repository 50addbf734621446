import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { useConfirm } from "../common/confirm";
import { currentToken, isChatRunning, resetTransportForTests, startChat } from "./transport";
import type { SessionWorktree, WorktreeReview } from "../ipc/commands";
import { useWorkspaceState } from "../state/workspaceState";
import { useChatStore } from "./store";
import { INITIAL_CHAT, type ChatModel } from "./model";
import {
  discardSummary,
  discardWorktree,
  inboxItems,
  keepBranch,
  mergeRefusal,
  mergeWorktree,
  refreshWorktrees,
  summaryText,
  timeAgo,
  useWorktrees,
} from "./worktreeStore";

const worktree = (id: string, extra: Partial<SessionWorktree> = {}): SessionWorktree => ({
  id,
  workspaceId: "ws",
  repo: "/r",
  path: `/r--${id}`,
  branch: `caldrow/${id}`,
  base: "main",
  createdAt: 1,
  ...extra,
});
const review = (id: string, extra: Partial<WorktreeReview> = {}): WorktreeReview => ({
  id,
  exists: true,
  dirty: 0,
  dirtySample: [],
  ahead: 0,
  behind: 0,
  baseExists: true,
  files: 0,
  insertions: 0,
  deletions: 0,
  lastCommitAt: null,
  error: null,
  ...extra,
});

let bridge: FakeBridge;
beforeEach(() => {
  useWorktrees.setState({ list: [], reviews: {}, finishedAt: {}, busy: [], loaded: false });
  bridge = installFakeBridge({ session_worktree_list: () => [], session_worktree_review: () => [] });
});

describe("worktree store", () => {
  it("skips the review call without worktrees and repeats a refresh asked for meanwhile once", async () => {
    await refreshWorktrees();
    expect(bridge.callsOf("session_worktree_list")).toHaveLength(1);
    expect(bridge.callsOf("session_worktree_review")).toHaveLength(0);
    expect(useWorktrees.getState().loaded).toBe(true);

    const first = refreshWorktrees();
    for (let i = 0; i < 5; i++) void refreshWorktrees();
    await first;
    expect(bridge.callsOf("session_worktree_list")).toHaveLength(3);
  });

  it("lists finished work newest first and leaves out what can't be reviewed", () => {
    useWorktrees.setState({
      list: [worktree("a", { title: " Fix it " }), worktree("b"), worktree("c"), worktree("d"), worktree("e")],
      reviews: {
        a: review("a", { ahead: 2, lastCommitAt: 50 }),
        b: review("b", { dirty: 3 }),
        c: review("c", { ahead: 1, error: "broken" }),
        d: review("d", { ahead: 1, exists: false }),
        e: review("e"),
      },
      finishedAt: { b: 100 },
    });
    const items = inboxItems();
    expect(items.map((i) => [i.worktree.id, i.title, i.finishedAt])).toEqual([
      ["b", "Claude chat", 100],
      ["a", "Fix it", 50],
    ]);
    useWorktrees.setState({ busy: ["b"] });
    expect(inboxItems().map((i) => i.worktree.id)).toEqual(["a"]);
  });

  it.each([
    ["working", [], false],
    ["starting", [], false],
    ["ready", [{ requestId: "r1" }], false],
    ["ready", [], true],
  ])("holds back work whose chat is %s with %o asks until it is done", (phase, asks, listed) => {
    useWorktrees.setState({ list: [worktree("a")], reviews: { a: review("a", { ahead: 1 }) } });
    useWorkspaceState.setState({ sessions: [{ id: "s1", workspaceId: "ws", createdAt: 0, agentView: "chat", worktree: { id: "a", path: "/r--a", branch: "caldrow/a", base: "main" } }] });
    useChatStore.setState({ chats: { s1: { ...INITIAL_CHAT, phase, asks } as ChatModel } });
    expect(inboxItems().map((i) => [i.worktree.id, i.sessionId])).toEqual(listed ? [["a", "s1"]] : []);
  });

  it("words summaries and refusals from a review", () => {
    expect(summaryText(review("x", { dirty: 3 }))).toBe("3 uncommitted");
    expect(summaryText(review("x", { ahead: 1, dirty: 2 }))).toBe("1 commit · 2 uncommitted");
    expect(summaryText(review("x"))).toBe("no changes");
    expect(mergeRefusal(review("x", { dirty: 3 }), "main")).toBe("Commit its 3 uncommitted changes in Review first.");
    expect(mergeRefusal(review("x", { baseExists: false, ahead: 1 }), "main")).toBe("main isn't there any more.");
    const timedOut = "git took longer than 60 s here — gave up";
    expect(mergeRefusal(review("x", { baseExists: false, ahead: 1, error: timedOut }), "main")).toBe(timedOut);
    expect(mergeRefusal(review("x", { ahead: null }), "main")).toBe("Nothing to merge — no commits beyond main.");
    expect(mergeRefusal(review("x", { ahead: 1 }), "main")).toBeNull();
    expect(mergeRefusal(undefined, "main")).toBeNull();
    expect(discardSummary(review("x", { ahead: 2, dirty: 1 }))).toBe("2 commits and 1 uncommitted change");
    expect(discardSummary(review("x"))).toBeNull();
    expect(timeAgo(0, 59_000)).toBe("just now");
    expect(timeAgo(0, 61 * 60_000)).toBe("1h ago");
    expect(timeAgo(0, 3 * 24 * 3600_000)).toBe("3d ago");
  });
});

describe("removing a worktree while its agent runs", () => {
  const w = worktree("a");
  let removedWhileRunning: boolean[];

  beforeEach(async () => {
    vi.useFakeTimers();
    resetTransportForTests();
    removedWhileRunning = [];
    bridge = installFakeChatBackEnd({
      session_worktree_list: () => [w],
      session_worktree_review: () => [review("a", { ahead: 1 })],
      session_worktree_merge: () => ({ base: "main", branch: w.branch, into: null, commits: 1 }),
      session_worktree_remove: () => {
        removedWhileRunning.push(useWorkspaceState.getState().sessions.some((s) => s.id === "s1") || isChatRunning("s1"));
        return null;
      },
    });
    useWorktrees.setState({ list: [w], reviews: { a: review("a", { ahead: 1 }) } });
    useWorkspaceState.setState({
      workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/r" }],
      sessions: [{ id: "s1", workspaceId: "ws", createdAt: 0, cwd: w.path, agentView: "chat", worktree: { id: "a", path: w.path, branch: w.branch, base: "main" } }],
    });
    await startChat("s1");
    await vi.advanceTimersByTimeAsync(0);
    expect(isChatRunning("s1")).toBe(true);
  });
  afterEach(() => vi.useRealTimers());

  const confirmWhenAsked = async () => {
    await vi.advanceTimersByTimeAsync(0);
    const asked = useConfirm.getState().current;
    if (asked) useConfirm.getState().answer(asked.id, "confirm");
  };

  it.each([
    ["merge", () => mergeWorktree(w)],
    ["keep the branch", () => keepBranch(w)],
    ["discard", () => discardWorktree(w).then(() => undefined)],
  ])("%s removes nothing until the agent has exited", async (_name, action) => {
    useWorktrees.setState({ reviews: { a: review("a", { ahead: 1 }) } });
    const token = currentToken("s1");
    const done = action();
    await confirmWhenAsked();
    await vi.advanceTimersByTimeAsync(1000);
    // The agent was told to stop and is still ending: nothing is removed yet.
    expect(bridge.callsOf("chat_kill")).toEqual([{ id: "s1" }]);
    expect(bridge.callsOf("session_worktree_remove")).toEqual([]);
    expect(useWorktrees.getState().busy).toEqual(["a"]);

    bridge.emit("chat-exit", { id: "s1", token, code: null, stderr: "" });
    await done;
    expect(removedWhileRunning).toEqual([false]);
    expect(useWorktrees.getState().list).toEqual([]);
  });

  it("an agent that never reports its exit holds the removal only for the stop's limit", async () => {
    const done = discardWorktree(w);
    await confirmWhenAsked();
    await vi.advanceTimersByTimeAsync(4900);
    expect(bridge.callsOf("session_worktree_remove")).toEqual([]);
    await vi.advanceTimersByTimeAsync(200);
    await done;
    expect(bridge.callsOf("session_worktree_remove")).toEqual([{ id: "a", deleteBranch: true, discard: true }]);
  });
});
