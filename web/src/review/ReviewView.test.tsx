import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import type { FakeBridge } from "../test/fakeBridge";
import { emitPageEvent } from "../lib/events";
import { useToasts } from "../common/toasts";
import { chatOf, useChatStore } from "../chat/store";
import { INITIAL_CHAT, type ChatModel } from "../chat/model";
import { useWorkspaceState } from "../state/workspaceState";
import { ReviewHost } from "./ReviewHost";
import { useReview } from "./reviewStore";

// One unstaged hunk: b becomes B between a and c.
const diff = "diff --git a/f.txt b/f.txt\nindex 1..2 100644\n--- a/f.txt\n+++ b/f.txt\n@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n";
const changes = { isRepo: true, branch: "main", root: "/r", files: [{ status: " M", path: "f.txt" }], filesTruncated: false, diff, diffTruncated: false, stagedDiff: "", unstagedDiff: diff, sidesTruncated: false };

let bridge: FakeBridge;
beforeEach(async () => {
  bridge = installFakeChatBackEnd({ git_changes: () => changes, git_stage_lines: () => null });
  useWorkspaceState.setState({
    workspaces: [{ id: "w", name: "Web", agent: "claude", color: "blue", cwd: "/r", created_at: 0 }],
    sessions: [{ id: "s1", workspaceId: "w", createdAt: 0, agentView: "chat", chatCwd: "/r/sub" }],
    loaded: true,
  });
  // The chat changed f.txt itself (its folder is /r/sub, so "../f.txt" is the file under review).
  useChatStore.setState({
    chats: {
      s1: {
        ...INITIAL_CHAT,
        items: [{ kind: "text", id: "t", text: "Fixed the  parser. Then more.", streaming: false }],
        tools: { e1: { id: "e1", name: "Edit", input: { file_path: "../f.txt" }, status: "done", parentId: null } },
      } as ChatModel,
    },
  });
  useToasts.getState().clear();
  render(<ReviewHost />);
  await act(async () => emitPageEvent("open-changes", { cwd: "/r" }));
  await screen.findAllByTestId("diff-row");
});
afterEach(() => act(() => useReview.getState().close()));

const row = (kind: string) => screen.getAllByTestId("diff-row").find((r) => r.dataset.kind === kind)!;
const gutter = (kind: string) => row(kind).querySelector<HTMLElement>('[data-testid="diff-gutter"]')!;
const view = () => screen.getByTestId("review-view");

describe("the review view with the folder's chat", () => {
  it("offers the way back to the chat and drafts the commit from its last reply", async () => {
    expect(screen.getByTestId("review-chat").getAttribute("data-tip")).toBe("Back to the chat");
    expect(screen.getByTestId("review-chat-text").textContent).toBe("Claude Fixed the parser. Then more.");
    fireEvent.click(screen.getByTestId("review-commit-open"));
    const message = screen.getByTestId<HTMLTextAreaElement>("review-commit-message");
    expect(message.value).toBe("Fixed the parser");
    expect(message.placeholder).toBe("Commit message");
    expect(screen.queryByText("Drafted from Claude's summary")).not.toBeNull();
    fireEvent.change(message, { target: { value: "fix: the parser" } });
    expect(screen.queryByText("Drafted from Claude's summary")).toBeNull();
  });

  it("speaks for a file only when the chat's own edits changed it", async () => {
    act(() =>
      useChatStore.setState((s) => ({
        chats: { s1: { ...s.chats.s1, tools: { r1: { id: "r1", name: "Read", input: { file_path: "/r/f.txt" }, status: "done", parentId: null }, e2: { id: "e2", name: "Edit", input: { file_path: "/r/other.txt" }, status: "done", parentId: null } } } },
      })),
    );
    expect(screen.queryByTestId("review-chat-text")).toBeNull();
    fireEvent.click(screen.getByTestId("review-commit-open"));
    const message = screen.getByTestId<HTMLTextAreaElement>("review-commit-message");
    expect(message.value).toBe("");
    expect(message.placeholder).toBe("Commit message — what changed, in one line");
  });

  it("sends a comment on a line to that chat with c, Enter", async () => {
    fireEvent.keyDown(view(), { key: "c" });
    expect(screen.getByTestId("review-comment").textContent).toMatch(/^Ask Claude to change this · line 2 → Claude/);
    const draft = screen.getByTestId("review-comment-draft");
    fireEvent.change(draft, { target: { value: "Lower case, please " } });
    await act(async () => fireEvent.keyDown(draft, { key: "Enter" }));
    expect(screen.queryByTestId("review-comment")).toBeNull();
    const sent = chatOf("s1").items.find((i) => i.kind === "user") as { text: string } | undefined;
    expect(sent?.text).toBe("Review comment on `f.txt` line 2:\n```\n- b\n```\nLower case, please");
    expect(useToasts.getState().toasts.map((t) => [t.title, t.body])).toEqual([["Sent to Claude", "f.txt:2"]]);
  });
});

describe("a review asked for while the page starts", () => {
  it("waits for the workspaces, so that a comment opens a new chat in the folder's workspace", async () => {
    act(() => useReview.getState().close());
    const read = useWorkspaceState.getState().workspaces;
    useWorkspaceState.setState({ workspaces: [], sessions: [], focusedWorkspaceId: null, loaded: false });
    await act(async () => emitPageEvent("open-changes", { cwd: "/r" }));
    expect(screen.queryByTestId("review-view")).toBeNull();
    act(() => useWorkspaceState.setState({ workspaces: read, loaded: true }));
    await screen.findAllByTestId("diff-row");
    expect(useReview.getState().target).toMatchObject({ cwd: "/r", wsId: "w" });

    fireEvent.keyDown(view(), { key: "c" });
    expect(screen.getByTestId("review-comment").textContent).toMatch(/→ a new chat/);
    const draft = screen.getByTestId("review-comment-draft");
    fireEvent.change(draft, { target: { value: "Lower case, please" } });
    await act(async () => fireEvent.keyDown(draft, { key: "Enter" }));
    expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(["Sent to Claude"]);
    expect(useWorkspaceState.getState().sessions).toMatchObject([{ workspaceId: "w", agentView: "chat", cwd: "/r" }]);
  });
});

describe("keys on the view's own controls", () => {
  it("Enter and the arrows on a focused button are the button's; on the view Enter marks the file reviewed", () => {
    const reviewedMark = () => screen.getAllByRole("button", { name: /^Mark (not )?reviewed$/ })[0].getAttribute("aria-label");
    const commitButton = screen.getByTestId("review-commit-open");
    commitButton.focus();
    for (const key of ["Enter", "ArrowDown", " "]) expect(fireEvent.keyDown(commitButton, { key })).toBe(true);
    expect(reviewedMark()).toBe("Mark reviewed");
    expect(fireEvent.keyDown(view(), { key: "Enter" })).toBe(false);
    expect(reviewedMark()).toBe("Mark not reviewed");
  });

  it("keeps the focus in the view when the commit box closes, so Escape still closes the view", async () => {
    fireEvent.click(screen.getByTestId("review-commit-open"));
    const message = screen.getByTestId<HTMLTextAreaElement>("review-commit-message");
    message.focus();
    fireEvent.keyDown(message, { key: "Escape" });
    expect(screen.queryByTestId("review-commit-message")).toBeNull();
    expect(view().contains(document.activeElement)).toBe(true);
    fireEvent.keyDown(document.activeElement!, { key: "Escape" });
    expect(screen.queryByTestId("review-view")).toBeNull();
  });
});

describe("picking lines in the gutter", () => {
  it.each([
    ["a drag from one line to the next", [() => fireEvent.mouseDown(gutter("del")), () => fireEvent.mouseEnter(row("add"), { buttons: 1 })]],
    ["a press, then a shift-press", [() => fireEvent.mouseDown(gutter("del")), () => fireEvent.mouseDown(gutter("add"), { shiftKey: true })]],
  ])("%s picks both and the footer stages them", async (_, steps) => {
    for (const step of steps) act(() => void step());
    expect(screen.getAllByTestId("diff-row").filter((r) => r.classList.contains("is-picked"))).toHaveLength(2);
    const stage = screen.getByTestId("review-stage-file");
    expect(stage.textContent).toBe("Stage 2 lines");
    await act(async () => fireEvent.click(stage));
    expect(bridge.callsOf("git_stage_lines")).toEqual([{ cwd: "/r", path: "f.txt", hunk: "@@ -1,3 +1,3 @@\n a\n-b\n+B\n c\n", lines: [1, 2] }]);
  });

  it("a press on a picked line drops it, and a drag on from there drops the others", () => {
    const steps = [
      () => fireEvent.mouseDown(gutter("del")),
      () => fireEvent.mouseEnter(row("add"), { buttons: 1 }),
      () => fireEvent.mouseUp(window),
      () => fireEvent.mouseDown(gutter("add")),
      () => fireEvent.mouseEnter(row("del"), { buttons: 1 }),
    ];
    for (const step of steps) act(() => void step());
    expect(screen.getAllByTestId("diff-row").filter((r) => r.classList.contains("is-picked"))).toHaveLength(0);
  });
});

describe("a stage action that fails", () => {
  it.each([
    ["the hunk button", () => fireEvent.click(screen.getByTestId("diff-stage-hunk")), "git_stage_hunk", "Couldn't stage the hunk"],
    ["the footer's file button", () => fireEvent.click(screen.getByTestId("review-stage-file")), "git_stage", "Couldn't stage"],
  ])("shows the back end's sentence where %s was clicked, and in a notice", async (_, click, command, title) => {
    const sentence = "The file changed since the diff was loaded — refresh and try again.";
    bridge.handlers[command] = () => {
      throw sentence;
    };
    await act(async () => click());
    expect(bridge.callsOf(command)).toHaveLength(1);
    expect(useToasts.getState().toasts.map((t) => [t.title, t.body])).toEqual([[title, sentence]]);
    const shown = screen.getAllByRole("alert").map((e) => e.textContent);
    expect(shown).toEqual([sentence]);
    const where = command === "git_stage_hunk" ? "diff-hunk-error" : "review-action-error";
    expect(screen.getByTestId(where).textContent).toBe(sentence);
    // The next action starts clean.
    bridge.handlers[command] = () => null;
    await act(async () => click());
    expect(screen.queryAllByRole("alert")).toEqual([]);
  });
});

describe("the diff's head", () => {
  it("shows the file's counts, and \"new file\" for a file git doesn't track yet", async () => {
    expect(screen.getByTestId("review-file-head-delta").textContent).toBe("+1 −1");
    const added = "diff --git a/n.txt b/n.txt\nnew file mode 100644\nindex 0..1\n--- /dev/null\n+++ b/n.txt\n@@ -0,0 +1,2 @@\n+x\n+y\n";
    bridge.handlers.git_changes = () => ({ ...changes, files: [{ status: "??", path: "n.txt" }], diff: added, unstagedDiff: added });
    await act(async () => fireEvent.click(screen.getByTestId("review-refresh")));
    expect(screen.getByTestId("review-file-head-delta").textContent).toBe("new file");
  });
});

describe("the split layout", () => {
  it("shows only the selected file's rows, whatever stood in the same place before", async () => {
    // alpha's first pair is a context row on both halves; gamma's first is an added row alone.
    const text =
      "diff --git a/alpha.txt b/alpha.txt\n--- a/alpha.txt\n+++ b/alpha.txt\n@@ -1,2 +1,2 @@\n alpha1\n-alpha2\n+alphatwo\n" +
      "diff --git a/gamma.txt b/gamma.txt\n--- a/gamma.txt\n+++ b/gamma.txt\n@@ -1,1 +1,2 @@\n+gamma0\n gamma1\n";
    bridge.handlers.git_changes = () => ({ ...changes, files: [{ status: " M", path: "alpha.txt" }, { status: " M", path: "gamma.txt" }], diff: text, unstagedDiff: text });
    act(() => useReview.getState().setLayout("split"));
    await act(async () => fireEvent.click(screen.getByTestId("review-refresh")));
    const shown = () => screen.getAllByTestId("diff-row").map((r) => r.querySelector("code")?.textContent ?? "");
    expect(new Set(shown())).toEqual(new Set(["alpha1", "alpha2", "alphatwo"]));
    fireEvent.click(screen.getAllByTestId("review-file")[1]);
    expect(shown().filter((t) => t.startsWith("alpha"))).toEqual([]);
    expect(new Set(shown().filter(Boolean))).toEqual(new Set(["gamma0", "gamma1"]));
    act(() => useReview.getState().setLayout("unified"));
  });
});

describe("keys and their names", () => {
  it("Ctrl+Enter opens the commit box while a button of the view has the focus", () => {
    const refresh = screen.getByTestId("review-refresh");
    refresh.focus();
    fireEvent.keyDown(refresh, { key: "Enter", ctrlKey: true });
    expect(screen.queryByTestId("review-commit-box")).not.toBeNull();
    // The box has the one Commit button; the footer's gives way to it.
    expect(screen.queryByTestId("review-commit-open")).toBeNull();
    expect(screen.getAllByRole("button").filter((b) => /^Commit/.test(b.textContent ?? ""))).toHaveLength(1);
  });

  it("names every key the Linux way: in the keys panel, the hunk button's tip and the pick notices", async () => {
    fireEvent.keyDown(view(), { key: "?" });
    const panel = screen.getByTestId("review-keys");
    const keys = [...panel.querySelectorAll("dt")].map((dt) => dt.textContent);
    expect(keys).toEqual(["j  k", "n  p", "c", "r", "s", "Shift+S", "x", "Shift+↑  Shift+↓", "Enter", "Ctrl+Enter", "Esc"]);
    expect(screen.getByTestId("diff-stage-hunk").getAttribute("data-tip")).toBe("Put this hunk in the next commit (Shift+S)");
    // With a second hunk, Shift+S asks which one.
    const twoHunks = diff + "@@ -10,3 +10,3 @@\n j\n-k\n+K\n l\n";
    bridge.handlers.git_changes = () => ({ ...changes, diff: twoHunks, unstagedDiff: twoHunks });
    await act(async () => fireEvent.click(screen.getByTestId("review-refresh")));
    fireEvent.keyDown(view(), { key: "S", shiftKey: true });
    expect(useToasts.getState().toasts.map((t) => [t.title, t.body])).toEqual([["Which hunk?", "Go to one with n / p (or a line in it), then press Shift+S."]]);
    expect(document.body.textContent).not.toMatch(/[⌘⇧⌥]/);
  });
});

describe("a revert that fails", () => {
  it.each([
    ["a hunk revert leaves the view as it was", "git_revert_hunk", false, 0],
    ["a lines revert reloads", "git_revert_lines", true, 1],
  ])("%s", async (_, command, pick, reloads) => {
    const sentence = "The file changed since the diff was loaded — refresh and try again.";
    bridge.handlers[command] = () => {
      throw sentence;
    };
    if (pick) act(() => void fireEvent.mouseDown(gutter("add")));
    const loads = bridge.callsOf("git_changes").length;
    await act(async () => fireEvent.click(screen.getByTestId("diff-revert-hunk")));
    expect(bridge.callsOf(command)).toHaveLength(1);
    expect(bridge.callsOf("git_changes").length - loads).toBe(reloads);
    expect(screen.getByTestId("diff-hunk-error").textContent).toBe(sentence);
  });
});

describe("what the list and the rows say of a file", () => {
  it("marks a deleted file, and a row whose bytes aren't UTF-8", async () => {
    const gone = "diff --git a/gone.txt b/gone.txt\ndeleted file mode 100644\nindex 1..0\n--- a/gone.txt\n+++ /dev/null\n@@ -1 +0,0 @@\n-bye\n";
    // What the back end shows of "caf\xe9 one" in Latin-1.
    const latin = "diff --git a/menu.txt b/menu.txt\nindex 1..2 100644\n--- a/menu.txt\n+++ b/menu.txt\n@@ -1 +1 @@\n-tea\n+caf\uFFFD one\n";
    bridge.handlers.git_changes = () => ({
      ...changes,
      files: [{ status: " D", path: "gone.txt" }, { status: " M", path: "menu.txt" }],
      diff: gone + latin,
      unstagedDiff: gone + latin,
    });
    await act(async () => fireEvent.click(screen.getByTestId("review-refresh")));
    const [deleted, latinFile] = screen.getAllByTestId("review-file");
    expect(deleted.querySelector(".review-file-name")!.classList.contains("is-deleted")).toBe(true);
    expect(deleted.querySelector(".review-file-delta")!.textContent).toBe("deleted −1");
    expect(latinFile.querySelector(".review-file-delta")!.textContent).toBe("+1 −1");
    fireEvent.click(latinFile);
    const hinted = (await screen.findAllByTestId("diff-row")).filter((r) => r.textContent!.includes("shown as UTF-8; the file's bytes are kept"));
    expect(hinted.map((r) => r.dataset.kind)).toEqual(["add"]);
  });
});

describe("the counts after a revert", () => {
  it("are asked for again after the revert and again after its Undo", async () => {
    bridge.handlers.git_revert_hunk = () => null;
    bridge.handlers.git_summary = () => ({ isRepo: true, branch: "main", changed: 1 });
    await act(async () => fireEvent.click(screen.getByTestId("diff-revert-hunk")));
    const afterRevert = bridge.callsOf("git_summary").length;
    expect(afterRevert).toBeGreaterThan(0);
    const [notice] = useToasts.getState().toasts;
    expect(notice.title).toBe("Hunk reverted");
    await act(async () => notice.action!.run());
    expect(bridge.callsOf("git_revert_hunk").at(-1)).toMatchObject({ undo: true });
    expect(bridge.callsOf("git_summary").length).toBeGreaterThan(afterRevert);
  });
});

describe("the drafted commit message", () => {
  const lastTurn = (items: ChatModel["items"]) =>
    act(() => useChatStore.setState((s) => ({ chats: { s1: { ...s.chats.s1, items: [{ kind: "user", id: "u", text: "go", images: 0 }, ...items] } } })));
  const openBox = () => {
    fireEvent.click(screen.getByTestId("review-commit-open"));
    return screen.getByTestId<HTMLTextAreaElement>("review-commit-message");
  };

  it("comes from the agent's closing text, not from what it said before a tool", () => {
    lastTurn([
      { kind: "text", id: "t1", text: "The tool finished, now the tests.", streaming: false },
      { kind: "tool", id: "e1" },
    ]);
    expect(openBox().value).toBe("");
  });

  it("drafts one commit only", async () => {
    lastTurn([
      { kind: "tool", id: "e1" },
      { kind: "text", id: "t2", text: "Renamed the parser's entry point.", streaming: false },
    ]);
    expect(openBox().value).toBe("Renamed the parser's entry point");
    bridge.handlers.git_commit = () => ({ sha: "abc1234", summary: "Renamed the parser's entry point" });
    await act(async () => fireEvent.click(screen.getByTestId("review-commit")));
    expect(bridge.callsOf("git_commit")).toHaveLength(1);
    expect(openBox().value).toBe("");
  });
});
