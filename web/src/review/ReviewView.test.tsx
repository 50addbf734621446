import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import type { FakeBridge } from "../test/fakeBridge";
import { emitPageEvent } from "../lib/events";
import { useToasts } from "../common/toasts";
import { chatOf, useChatStore } from "../chat/store";
import { INITIAL_CHAT, type ChatModel } from "../chat/model";
import { useWorkspaceState } from "../workspace/workspaceState";
import { ReviewHost } from "./ReviewView";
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
  });
  useChatStore.setState({ chats: { s1: { ...INITIAL_CHAT, items: [{ kind: "text", id: "t", text: "Fixed the  parser. Then more.", streaming: false }] } as ChatModel } });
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
