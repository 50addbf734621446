import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, render } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useWorkspaceState } from "../state/workspaceState";
import { ToReviewHost } from "./ToReview";
import { emitPageEvent } from "../lib/events";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  bridge = installFakeBridge({ session_worktree_list: () => [], session_worktree_review: () => [] });
  useWorkspaceState.setState({
    workspaces: [
      { id: "a", name: "A", agent: "claude", color: "blue", cwd: "/a", created_at: 0 },
      { id: "b", name: "B", agent: "claude", color: "blue", cwd: "/b", created_at: 0 },
    ],
    sessions: [],
  });
  render(<ToReviewHost />);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe("the inbox host", () => {
  it("lists the worktrees afresh when a workspace is deleted, and not on other changes", async () => {
    const lists = () => bridge.callsOf("session_worktree_list").length;
    await act(async () => useWorkspaceState.setState((s) => ({ workspaces: s.workspaces.map((w) => ({ ...w, name: w.name + "!" })) })));
    expect(lists()).toBe(0);
    await act(async () => useWorkspaceState.setState((s) => ({ workspaces: s.workspaces.filter((w) => w.id !== "b") })));
    expect(lists()).toBe(1);
  });
});

describe("the sheet", () => {
  // Giving the keyboard back is the focus trap's, tested with it.
  it("takes the keyboard with nothing to review, and closes with Escape", async () => {
    await act(async () => emitPageEvent("open-to-review", {}));
    const sheet = document.querySelector<HTMLElement>('[data-testid="to-review"]')!;
    expect(sheet.contains(document.activeElement)).toBe(true);
    await act(async () => void document.activeElement!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true })));
    expect(document.querySelector('[data-testid="to-review"]')).toBeNull();
  });
});
