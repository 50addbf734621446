import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { useWorkspaceState } from "../workspace/workspaceState";
import { useView } from "./shellStores";
import { handleDroppedFiles, shellQuote } from "./fileDrop";

let bridge: FakeBridge;

beforeEach(() => {
  useToasts.getState().clear();
  bridge = installFakeBridge({ pty_write: () => null });
  useView.setState({ view: "terminals" });
  useWorkspaceState.setState({
    focusedWorkspaceId: "w1",
    focusedSessionId: "s1",
    sessions: [{ id: "s1", workspaceId: "w1", createdAt: 0 }],
  });
});

describe("dropped files", () => {
  it("types the quoted paths into the focused terminal", async () => {
    await handleDroppedFiles(["/home/ann/My Notes/plan.md", "/tmp/it's"]);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "s1", data: `'/home/ann/My Notes/plan.md' '/tmp/it'\\''s' ` }]);
    expect(shellQuote("a'b")).toBe(`'a'\\''b'`);
  });

  it("says where to drop when no terminal is on screen", async () => {
    useView.setState({ view: "settings" });
    await handleDroppedFiles(["/tmp/x"]);
    expect(bridge.callsOf("pty_write")).toEqual([]);
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: "Drop files on a terminal", body: "Open a session to drop them in." });
  });

  it("reports a failed write", async () => {
    bridge.handlers.pty_write = () => {
      throw "session not found";
    };
    await handleDroppedFiles(["/tmp/x"]);
    expect(useToasts.getState().toasts[0]).toMatchObject({ kind: "error", title: "Couldn't insert the dropped files", body: "session not found" });
  });
});
