import { act, renderHook } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { useWorkspaceState } from "../state/workspaceState";
import { useView } from "../state/shellStores";
import { useBodyView } from "./bodyView";

const ws = (id: string) => ({ id, name: id, agent: "claude", color: "#fff", created_at: 0 });

beforeEach(() => {
  useView.setState({ view: "terminals" });
  useWorkspaceState.setState({ workspaces: [ws("a"), ws("b")], sessions: [], focusedWorkspaceId: "a", loaded: true });
});

describe("the body view", () => {
  it("leaves the stage of a focused workspace that a reload replaced by another", () => {
    const { result } = renderHook(() => useBodyView());
    expect(result.current).toEqual({ kind: "stage", workspaceId: "a" });
    // Same number of workspaces, but the focused one is gone.
    act(() => useWorkspaceState.setState({ workspaces: [ws("b"), ws("c")] }));
    expect(result.current).toEqual({ kind: "home" });
  });
});
