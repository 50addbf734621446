// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useTerminalMeta } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import type { Host } from "../state/hostModel";
import { makeHostTools } from "./hostTools";
import { cancelHostProposals, useProposals } from "./proposals";

const host = { id: "h1", label: "Web" } as Host;
const ctx = (over = {}) => ({ chatId: "c1", rpcId: "r1", workspaceId: "w1", workspace: "Servers", flag: vi.fn(), unflag: vi.fn(), show: vi.fn(), ...over });

beforeEach(() => {
  installFakeBridge({ workspace_save: () => null, sessions_save: () => null });
  useWorkspaceState.setState({ workspaces: [{ id: "w1", name: "Servers" }] as never, sessions: [], focusedWorkspaceId: "w1" });
  useProposals.setState({ current: null, queue: [] });
});

describe("host tools", () => {
  it("runs a key installation in a named terminal and answers with its exit", async () => {
    const c = ctx();
    const answer = makeHostTools(c).runInTerminal(host, ["/usr/bin/ssh-copy-id", "--", "me@web"]);
    const session = useWorkspaceState.getState().sessions.at(-1)!;
    expect(session).toMatchObject({ name: "Install key · Web", argv: ["/usr/bin/ssh-copy-id", "--", "me@web"], workspaceId: "w1" });
    expect(c.show).toHaveBeenCalledWith(session.id);
    useTerminalMeta.getState().recordExit(session.id, 0);
    expect(await answer).toEqual({ ended: true, code: 0 });
  });

  it("answers a stopped chat's installation without closing the terminal", async () => {
    const answer = makeHostTools(ctx()).runInTerminal(host, ["/bin/true"]);
    cancelHostProposals("c1");
    expect(await answer).toEqual({ ended: false, code: null });
    expect(useWorkspaceState.getState().sessions).toHaveLength(1);
  });

  it("flags the chat while an ask waits and adds the chat's names to it", async () => {
    const c = ctx();
    const answer = makeHostTools(c).ask({ kind: "confirm", title: "Remove the host “Web”?", message: "", confirmLabel: "Remove host", danger: true, summary: "Claude wants to remove" });
    expect(c.flag).toHaveBeenCalledWith("Claude wants to remove");
    expect(useProposals.getState().current).toMatchObject({ chatId: "c1", rpcId: "r1", workspace: "Servers" });
    cancelHostProposals("c1", "r1");
    expect(await answer).toEqual({ ok: false, why: "cancelled" });
    expect(c.unflag).toHaveBeenCalled();
  });

  it("fails without a workspace to open the terminal in", async () => {
    useWorkspaceState.setState({ workspaces: [], focusedWorkspaceId: null });
    await expect(makeHostTools(ctx({ workspaceId: null })).runInTerminal(host, ["x"])).rejects.toThrow("There's no workspace to open the terminal in.");
  });
});
