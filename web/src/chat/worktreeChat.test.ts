import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import type { FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { chatOf, useChatStore } from "./store";
import { storeTrust, trustedEntry } from "./trustStore";
import { useWorkspaceState } from "../state/workspaceState";
import type { SessionWorktree } from "../ipc/commands";
import { makeWorktreeChat, NO_FOLDER, sendBack, worktreeNote } from "./worktreeChat";
import { lowerFirst, worktreeReasonOf } from "../state/worktreeReason";
import { useWorktrees } from "./worktreeStore";
import { useDrawer } from "../state/drawer";
import { useStartCommands, useTerminalPresence } from "../state/terminalStores";

const record: SessionWorktree = { id: "wt1", workspaceId: "w", repo: "/p", path: "/p--fix", branch: "caldrow/fix", base: "main", title: "Fix", createdAt: 5 };
const notes = (id: string) => chatOf(id).items.filter((i) => i.kind === "notice").map((i) => (i as { text: string }).text);
const toasts = () => useToasts.getState().toasts.map((t) => [t.kind, t.title, t.body]);

let bridge: FakeBridge;
let answer: () => unknown;
beforeEach(() => {
  answer = () => ({ worktree: record, copied: [".env"], skipped: [], setup: null });
  bridge = installFakeChatBackEnd({ session_worktree_create: () => answer() });
  useWorkspaceState.setState({
    workspaces: [
      { id: "w", name: "Web", agent: "claude", color: "blue", cwd: " /p ", created_at: 0 },
      { id: "bare", name: "Bare", agent: "claude", color: "red", created_at: 0 },
    ],
    sessions: [],
  });
  useWorktrees.setState({ list: [], reviews: {}, finishedAt: {}, busy: [], loaded: true });
  useToasts.getState().clear();
  useChatStore.setState({ chats: {} });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

describe("the reason a workspace can't have a worktree", () => {
  it.each([
    [null, undefined, "No folder", "no folder"],
    ["/p", undefined, null, null],
    ["/p", null, "Folder can't be read", "folder can't be read"],
    ["/p", { isRepo: false, branch: null }, "Not a git repository", "not a git repository"],
    ["/p", { isRepo: true, branch: null }, "Not on a branch (detached HEAD)", "not on a branch (detached HEAD)"],
    ["/p", { isRepo: true, branch: "main" }, null, null],
  ] as const)("%s %o → %s", (folder, summary, want, afterDash) => {
    const reason = worktreeReasonOf(folder, summary as never);
    expect(reason).toBe(want);
    expect(reason && lowerFirst(reason)).toBe(afterDash);
  });
});

describe("a chat in its own worktree", () => {
  it("refuses a workspace without a folder before asking the back end", async () => {
    expect(await makeWorktreeChat("bare")).toBeNull();
    expect(bridge.callsOf("session_worktree_create")).toHaveLength(0);
    expect(toasts()).toEqual([["error", "Couldn't make a worktree", NO_FOLDER]]);
  });

  it("opens the chat in the new worktree with the folder's trust and the note of what was copied", async () => {
    storeTrust("w", "/p", [{ file: "/p/.claude/settings.json", what: "hooks", hash: "h1" }]);
    const made = await makeWorktreeChat("w", { title: "Fix" });
    expect(bridge.callsOf("session_worktree_create")).toEqual([{ workspaceId: "w", cwd: "/p", title: "Fix" }]);
    const session = useWorkspaceState.getState().sessions.find((s) => s.id === made!.sessionId)!;
    expect(session).toMatchObject({ agentView: "chat", chatCwd: "/p--fix", name: "Fix", worktree: { id: "wt1", branch: "caldrow/fix", base: "main" } });
    expect(useWorkspaceState.getState().focusedSessionId).toBe(session.id);
    expect(useWorktrees.getState().list).toEqual([record]);
    expect(trustedEntry("w", "/p--fix")).toEqual(trustedEntry("w", "/p"));
    expect(notes(session.id)).toEqual(["In its own worktree: caldrow/fix, from main. Copied .env."]);
  });

  it("shows that it is making the worktree when the answer is slow, and the failure when it fails", async () => {
    vi.useFakeTimers();
    let fail!: (e: string) => void;
    answer = () => new Promise((_, reject) => (fail = reject));
    const made = makeWorktreeChat("w", { title: "Slow one" });
    await vi.advanceTimersByTimeAsync(399);
    expect(toasts()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(toasts()).toEqual([["info", "Making a worktree…", "Slow one"]]);
    fail("git worktree add failed");
    expect(await made).toBeNull();
    expect(toasts()).toEqual([["error", "Couldn't make a worktree", "git worktree add failed"]]);
    expect(useWorkspaceState.getState().sessions).toEqual([]);
  });
});

describe("a worktree with a setup command", () => {
  it("hands it to the chat's terminal as its start command, and sends the prompt when the shell is idle again", async () => {
    vi.useFakeTimers();
    answer = () => ({ worktree: record, copied: [], skipped: [], setup: " npm install " });
    const foreground = ["npm", null, "npm", null, null];
    bridge.handlers.pty_foreground = () => foreground.shift() ?? null;
    const made = (await makeWorktreeChat("w", { title: "Fix", prompt: "Make the test pass" }))!;
    const id = made.sessionId;
    expect(useDrawer.getState().drawers[id]?.open).toBe(true);
    expect(notes(id)).toEqual(["In its own worktree: caldrow/fix, from main.", "Setting it up: npm install runs in the terminal below."]);
    // The view types it itself once its shell is up; nothing is typed from here.
    expect(useStartCommands.getState().bySession[id]).toBe("npm install");

    useTerminalPresence.getState().setPty(id, true);
    await vi.advanceTimersByTimeAsync(400);
    expect(useStartCommands.getState().bySession[id]).toBeUndefined();
    expect(bridge.callsOf("pty_write")).toEqual([]);
    const sent = () => chatOf(id).items.some((i) => i.kind === "user" && (i as { text: string }).text === "Make the test pass");
    // Busy, idle, busy again, then idle twice in a row: only then the prompt goes.
    await vi.advanceTimersByTimeAsync(1_500 + 3 * 2_000);
    expect(sent()).toBe(false);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(sent()).toBe(true);
    expect(bridge.callsOf("pty_foreground")).toHaveLength(5);
  });
});

describe("the note of a new worktree chat", () => {
  it.each([
    [[], [], "In its own worktree: caldrow/x, from main."],
    [[".env", ".env.local"], ["big.db"], "In its own worktree: caldrow/x, from main. Copied .env, .env.local. Not copied: big.db."],
  ])("copied %o, skipped %o", (copied, skipped, want) => {
    expect(worktreeNote({ worktree: { branch: "caldrow/x", base: "main" }, copied, skipped })).toBe(want);
  });
});

describe("sending work back", () => {
  it("returns to its chat when it is still open, else opens a fresh one in the worktree", () => {
    const open = useWorkspaceState.getState().openSession("w", { agentView: "chat", initialCwd: record.path, worktree: record, background: true });
    expect(sendBack(record, open.id)).toBe(open.id);
    expect(useWorkspaceState.getState().focusedSessionId).toBe(open.id);
    expect(notes(open.id)).toEqual(["Back from review — tell Claude what to fix."]);

    const fresh = sendBack(record, "gone");
    expect(fresh).not.toBe(open.id);
    expect(useWorkspaceState.getState().sessions.find((s) => s.id === fresh)).toMatchObject({ agentView: "chat", chatCwd: record.path, name: "Fix" });
    expect(notes(fresh)).toEqual(["Back in caldrow/fix — its first chat was closed, so this one starts fresh. Tell Claude what to fix."]);
  });
});
