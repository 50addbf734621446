import { beforeEach, describe, expect, it } from "vitest";
import { askCloseSession } from "./actions";
import { useConfirm } from "../common/confirm";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { installFakeBridge } from "../test/fakeBridge";

beforeEach(() => {
  localStorage.clear();
  installFakeBridge({ pty_kill: () => null, sync_now: () => null });
  resetWorkspaceStateForTests();
  useConfirm.setState({ current: null, queue: [] });
  useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Proj", agent: "claude", color: "", created_at: 0 }], loaded: true });
});

describe("closing a session", () => {
  it.each([
    ["an unnamed terminal as this session", {}, "Close this session?"],
    ["a named one by its name", { name: "  server " }, "Close server?"],
  ])("asks for %s", (_what, extra, title) => {
    const st = useWorkspaceState.getState();
    st.openSession("w");
    st.openSession("w");
    const third = st.openSession("w");
    useWorkspaceState.setState({ sessions: useWorkspaceState.getState().sessions.map((s) => ({ ...s, cwd: "/p/repo", ...(s.id === third.id ? extra : {}) })) });
    void askCloseSession(useWorkspaceState.getState().sessions.find((s) => s.id === third.id)!);
    expect(useConfirm.getState().current).toMatchObject({ title, confirmLabel: "Close session", danger: true });
  });
});
