import { beforeEach, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { onPageEvent } from "../lib/events";
import { useToasts } from "../common/toasts";
import { useView } from "../state/shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { dropPaths, setHostsDropTarget } from "./drops";

let bridge: FakeBridge;
beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  useToasts.getState().clear();
  bridge = installFakeBridge({ pty_write: () => null });
  useView.setState({ view: "terminals" });
  useWorkspaceState.setState({
    sessions: [{ id: "t1", workspaceId: "w", createdAt: 1 }, { id: "c1", workspaceId: "w", createdAt: 2, agentView: "chat" }],
    focusedWorkspaceId: "w",
    focusedSessionId: "t1",
  });
});

it("types quoted paths into the terminal on screen", async () => {
  await dropPaths(["/home/u/it's.txt", "/tmp/b"]);
  expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: "'/home/u/it'\\''s.txt' '/tmp/b' " }]);
});

it("types a name with control characters as one ANSI-C word, and refuses it for a remote shell", async () => {
  await dropPaths(["/tmp/report\x15touch pwned\r.pdf"]);
  expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: "$'/tmp/report\\x15touch pwned\\x0d.pdf' " }]);

  useWorkspaceState.setState({ sessions: [{ id: "s1", workspaceId: "w", createdAt: 1, kind: "ssh" }] });
  setHostsDropTarget(() => "s1");
  await dropPaths(["/tmp/ok", "/tmp/x\x15y"]);
  setHostsDropTarget(() => null);
  expect(bridge.callsOf("pty_write")).toHaveLength(1);
  expect(useToasts.getState().toasts.map((t) => [t.title, t.body])).toEqual([
    ["Couldn't insert the dropped files", "/tmp/x?y has control characters in its name, which a remote shell could run."],
  ]);
});

it("attaches images to a chat and puts other paths into its box", async () => {
  useWorkspaceState.setState({ focusedSessionId: "c1" });
  const got: unknown[] = [];
  const offs = [onPageEvent("chat-attach", (d) => got.push(["attach", d])), onPageEvent("chat-insert", (d) => got.push(["insert", d]))];
  await dropPaths(["/tmp/shot.PNG", "/tmp/my notes.md"]);
  offs.forEach((o) => o());
  expect(got).toEqual([
    ["attach", { sessionId: "c1", paths: ["/tmp/shot.PNG"] }],
    ["insert", { sessionId: "c1", text: '"/tmp/my notes.md"' }],
  ]);
});

it("says where to drop without a session on screen", async () => {
  useView.setState({ view: "home" });
  await dropPaths(["/tmp/a"]);
  expect(useToasts.getState().toasts.map((t) => t.title)).toEqual(["Drop files on a terminal"]);
  expect(bridge.callsOf("pty_write")).toEqual([]);
});
