import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useConfirm } from "../common/confirm";
import { useToasts } from "../common/toasts";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { useOpenTabs } from "../state/shellStores";
import { useRecents } from "../state/recents";
import { accountOf, combinedAccount, daysLeft, deleteMany, deleteOne, deletedAge, nameList, restoreMany } from "./deleteFlow";

const w = (extra = {}) => ({ id: "w1", name: "api", agent: "claude", color: "#fff", created_at: 0, ...extra });
let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  useConfirm.setState({ current: null, queue: [] });
  useToasts.getState().clear();
  bridge = installFakeBridge({
    workspace_delete: () => ({ trashed: true }),
    session_worktree_status: () => [],
    workspace_restore: () => ({ workspace: w() }),
    workspace_list: () => [w()],
    workspace_load_issue: () => null,
    workspace_missing_folders: () => [],
    sync_now: () => null,
  });
  useWorkspaceState.setState({ workspaces: [w()], loaded: true });
});

async function answer(a: "confirm" | "alt" | "cancel") {
  for (let i = 0; i < 20 && !useConfirm.getState().current; i++) await new Promise((r) => setTimeout(r, 0));
  const cur = useConfirm.getState().current!;
  useConfirm.getState().answer(cur.id, a);
  return cur;
}

describe("the account of a delete", () => {
  const wt = { path: "/wt", branch: "feat", exists: true, changes: 5, sample: ["a", "b", "c", "d", "e"], ignored: 0, ignoredSample: [] };
  it("lists three changed paths and the rest as a count, and calls it dirty", () => {
    const { text, dirty } = accountOf({ worktree: wt, sessions: 2, busy: 1, sessionWorktrees: [] });
    expect(text).toBe("5 uncommitted changes in the worktree feat will be lost: a, b, c and 2 more. 2 open sessions (1 busy) will be stopped. Its Claude login, chats and shell history wait in Recently deleted for 30 days.");
    expect(dirty).toBe(true);
  });
  it("keeps an unreadable worktree on disk and is not dirty", () => {
    const { text, dirty } = accountOf({ worktree: null, worktreeBranch: "feat", sessions: 0, busy: 0, sessionWorktrees: [] });
    expect(text.startsWith("Couldn't check the worktree feat for uncommitted changes — if it has any, it's kept on disk.")).toBe(true);
    expect(dirty).toBe(false);
  });
  it("counts chats' worktrees", () => {
    const { text } = accountOf({ worktree: undefined, sessions: 0, busy: 0, sessionWorktrees: [{ exists: true, changes: 2, branch: "caldrow/a" }, { exists: true, changes: 0, branch: "caldrow/b" }] });
    expect(text).toContain("2 uncommitted changes in its chats' worktrees (caldrow/a) will be lost. Its chats' 2 worktrees are removed; a branch with commits is kept.");
  });
  it("writes lists and ages", () => {
    expect(nameList(["a", "b", "c"])).toBe("a, b and c");
    expect(nameList(["a", "b", "c", "d", "e", "f"])).toBe("a, b, c, d and 2 more");
    const now = 100 * 86_400_000;
    expect(deletedAge(now - 29.5 * 86_400_000, now)).toBe("29 days ago");
    expect(daysLeft(now + 0.5 * 86_400_000, now)).toBe("1 day left");
  });
});

describe("deleting and restoring", () => {
  it.each([
    ["alt", false],
    ["confirm", true],
  ] as const)("a shared workspace answered %s deletes with everywhere %s", async (a, everywhere) => {
    useWorkspaceState.setState({ workspaces: [w({ syncShared: true })] });
    const done = deleteOne(w({ syncShared: true }));
    const q = await answer(a);
    expect(q.altLabel).toBe("Remove from this computer");
    expect(await done).toBe(true);
    expect(bridge.callsOf("workspace_delete")).toEqual([{ id: "w1", discardWorktreeChanges: false, everywhere }]);
  });

  it("offers Undo, which restores and says so", async () => {
    const done = deleteOne(w());
    expect((await answer("confirm")).confirmLabel).toBe("Delete");
    await done;
    const notice = useToasts.getState().toasts.find((t) => t.title === 'Deleted "api"')!;
    expect(notice.duration).toBe(8000);
    expect(await restoreMany([{ id: "w1", name: "api" }])).toBe(1);
    expect(useToasts.getState().toasts.map((t) => t.title)).toContain('"api" is back');
    expect(useWorkspaceState.getState().workspaces.map((x) => x.id)).toEqual(["w1"]);
  });
});

describe("bringing a deleted workspace back", () => {
  it("puts it where it was: its tab, its pin and its last focus", async () => {
    const two = [w({ id: "w0", name: "web" }), w(), w({ id: "w2", name: "docs" })];
    bridge.handlers.workspace_list = () => two;
    useWorkspaceState.setState({ workspaces: two });
    useOpenTabs.setState({ ids: ["w0", "w1", "w2"] });
    useRecents.setState({ lastFocusedAt: { w0: 300, w1: 200, w2: 100 }, pinned: ["w1", "w0"] });
    const done = deleteOne(w());
    await answer("confirm");
    await done;
    useOpenTabs.getState().prune(new Set(["w0", "w2"])); // as the shell does when the list changes
    expect(useRecents.getState()).toMatchObject({ lastFocusedAt: { w0: 300, w2: 100 }, pinned: ["w0"] });
    await restoreMany([{ id: "w1", name: "api" }]);
    expect(useOpenTabs.getState().ids).toEqual(["w0", "w1", "w2"]);
    expect(useRecents.getState()).toMatchObject({ lastFocusedAt: { w0: 300, w1: 200, w2: 100 }, pinned: ["w1", "w0"] });
  });
});

describe("deleting several", () => {
  const g = (changes: number, extra = {}) => ({ worktree: { path: "/wt", branch: "b", exists: true, changes, sample: [], ignored: 2 }, sessions: 1, busy: 0, sessionWorktrees: [], ...extra });
  it("writes one account for all of them and marks only the dirty ones", () => {
    const { text, dirty } = combinedAccount([
      { w: w({ id: "a", name: "api" }), g: g(3) },
      { w: w({ id: "b", name: "web" }), g: g(0) },
      { w: w({ id: "c", name: "docs" }), g: { worktree: null, sessions: 0, busy: 0, sessionWorktrees: [] } },
    ]);
    expect(text).toBe(
      "api, web and docs. Uncommitted changes in their worktrees will be lost: api (3 changes). Couldn't check the worktree of docs for uncommitted changes — if it has any, it's kept on disk. 2 worktrees are removed, with 4 git-ignored files (a .env, build output…); branches and their commits are kept. 2 open sessions will be stopped. Their Claude logins, chats and shell history wait in Recently deleted for 30 days.",
    );
    expect([...dirty]).toEqual(["a"]);
  });

  it("deletes them one after another with one notice", async () => {
    useWorkspaceState.setState({ workspaces: [w({ id: "a", name: "api" }), w({ id: "b", name: "web" })] });
    const done = deleteMany([w({ id: "a", name: "api" }), w({ id: "b", name: "web" })]);
    expect((await answer("confirm")).confirmLabel).toBe("Delete 2");
    expect(await done).toBe(2);
    expect(bridge.callsOf("workspace_delete").map((c) => c.id)).toEqual(["a", "b"]);
    expect(useToasts.getState().toasts.map((t) => t.title)).toContain("Deleted 2 workspaces");
  });
});
