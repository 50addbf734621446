import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { answerHostProposal, useProposals } from "../proposals";
import { useForwards } from "../../state/forwardsStore";
import { installFakeBridge } from "../../test/fakeBridge";
import { useAttention } from "../../terminal/watchers";
import { useWorkspaceState } from "../../state/workspaceState";
import { answerMcpMessage, cancelMcpConfirmations, hasOpenMcpConfirmations, registerMcpToolGroup } from "../../chat/mcp/server";
import { sshToolGroup } from "./group";

const HOSTS = [
  { id: "h1", label: "Web", hostname: "web.example.com", port: 22, username: "deploy", authMethod: "agent", tags: [] },
  { id: "h2", label: "DB", hostname: "db.example.com", port: 22, username: "", authMethod: "password", tags: [] },
];

const mcp = (message: Record<string, unknown>) => answerMcpMessage("chat", "cdw-1", { subtype: "mcp_message", server_name: "caldrow", message: { jsonrpc: "2.0", ...message } });
const call = (id: number, name: string, args: Record<string, unknown>) => mcp({ id, method: "tools/call", params: { name, arguments: args } });
const textOf = (reply: Record<string, unknown>) => {
  const result = reply.result as { content: { text: string }[]; isError?: boolean };
  return { text: result.content[0].text, isError: !!result.isError };
};
const flush = () => new Promise((r) => setTimeout(r, 0));
async function settle() {
  for (let i = 0; i < 5; i++) await flush();
}

beforeAll(() => registerMcpToolGroup(sshToolGroup));

beforeEach(() => {
  installFakeBridge({ host_list: () => HOSTS, host_has_password: (a) => a.hostId === "h2", ssh_key_list: () => [] });
  useWorkspaceState.setState({
    workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
    sessions: [{ id: "chat", workspaceId: "ws", createdAt: 0 }],
  });
  useForwards.setState({ forwards: [] });
  useProposals.setState({ current: null, queue: [] });
});

afterEach(() => {
  cancelMcpConfirmations("chat");
  vi.useRealTimers();
});

describe("the SSH tools in the in-app MCP server", () => {
  it("lists the eleven tools after the task tools, in this platform's words, and tells the host instructions", async () => {
    const list = (await mcp({ id: 1, method: "tools/list" })).result as { tools: { name: string; description: string }[] };
    expect(list.tools.map((t) => t.name)).toEqual([
      "list_tasks", "get_task", "create_task", "update_task", "delete_task",
      "list_hosts", "get_host", "list_ssh_keys", "test_host", "add_host", "update_host", "remove_host",
      "create_ssh_key", "install_ssh_key", "add_port_forward", "remove_port_forward",
    ]);
    expect(list.tools.find((t) => t.name === "remove_host")!.description).toBe(
      "SSH hosts in Caldrow — remove a host from Caldrow on this computer, once the user confirms (its saved password and port forwards here go with it). The user's other computers keep their copy; nothing on the server changes.",
    );
    expect(JSON.stringify(list.tools)).not.toMatch(/Mac\b|Keychain/);
    const init = (await mcp({ id: 2, method: "initialize", params: {} })).result as { instructions: string };
    const lines = init.instructions.split("\n");
    expect(lines.slice(-6)[0]).toBe("SSH hosts — the user's servers, on Caldrow's Hosts screen:");
    expect(lines.slice(-6)[2]).toContain("which keeps it in the keyring.");
  });

  it("asks one at a time; the chat waits meanwhile, and stopping it cancels what still waits", async () => {
    const first = call(11, "remove_host", { host: "Web" });
    const second = call(12, "remove_host", { host: "DB" });
    await settle();
    const { current, queue } = useProposals.getState();
    expect(current).toMatchObject({ kind: "confirm", chatId: "chat", rpcId: "11", workspace: "Lab", title: "Remove the host “Web”?" });
    expect(queue.map((a) => a.rpcId)).toEqual(["12"]);
    expect(queue[0]).toMatchObject({ message: "Claude asked to remove it from Caldrow — its password in the keyring goes with it. Open sessions stay open, and nothing changes on the server." });
    expect(hasOpenMcpConfirmations("chat")).toBe(true);
    expect(useAttention.getState().tails.chat).toBe("Claude wants to remove the host “Web”");

    answerHostProposal(current!.id, { ok: false, why: "declined" });
    expect(textOf(await first)).toEqual({
      text: "The user declined — Web wasn't removed. Don't ask again unless they want it; ask what they'd like instead.",
      isError: true,
    });
    expect(useProposals.getState().current?.rpcId).toBe("12");
    cancelMcpConfirmations("chat");
    expect(textOf(await second)).toEqual({ text: "Cancelled before the user answered (the chat was stopped) — DB wasn't removed.", isError: true });
    expect(useProposals.getState().current).toBeNull();
    expect(hasOpenMcpConfirmations("chat")).toBe(false);
    expect(useAttention.getState().waiting).not.toHaveProperty("chat");
  });

  it("an MCP cancellation cancels only the asks of its request", async () => {
    const first = call(21, "remove_host", { host: "Web" });
    const second = call(22, "remove_host", { host: "DB" });
    await settle();
    await mcp({ method: "notifications/cancelled", params: { requestId: 22 } });
    expect(textOf(await second).text).toBe("Cancelled before the user answered (the chat was stopped) — DB wasn't removed.");
    expect(useProposals.getState().current?.rpcId).toBe("21");
    answerHostProposal(useProposals.getState().current!.id, { ok: false, why: "declined" });
    expect(textOf(await first).text).toMatch(/^The user declined — Web wasn't removed/);
  });

  it("an ask nobody answers for 30 minutes is closed and told as a time-out", async () => {
    vi.useFakeTimers();
    const pending = call(31, "add_host", { hostname: "new.example.com", password: "hunter2" });
    await vi.advanceTimersByTimeAsync(0);
    expect(useProposals.getState().current).toMatchObject({ kind: "editor", mode: "add", droppedPassword: true, draft: { hostname: "new.example.com" } });
    expect(JSON.stringify(useProposals.getState().current)).not.toContain("hunter2");
    await vi.advanceTimersByTimeAsync(30 * 60_000);
    const { text, isError } = textOf(await pending);
    expect(isError).toBe(true);
    expect(text.split("\n")[0]).toBe("The user didn't answer within 30 minutes — the host wasn't added; the dialog was closed.");
    expect(text).toContain("Caldrow dropped it unseen. Passwords are typed by the user in Caldrow's host editor (kept in the keyring)");
    expect(useProposals.getState().current).toBeNull();
  });

  it("an editor ask answered with the saved host tells it back", async () => {
    const pending = call(41, "update_host", { host: "Web", port: 2222 });
    await settle();
    const ask = useProposals.getState().current!;
    expect(ask).toMatchObject({ kind: "editor", mode: "update", changed: ["port"], draft: { port: 2222 } });
    answerHostProposal(ask.id, { ok: true, host: { ...HOSTS[0], port: 2200 } as never });
    expect(textOf(await pending)).toEqual({
      text: "The user saved the host: Web (id h1) · deploy@web.example.com:2200 · login: ssh-agent / ~/.ssh/config.\nThey changed what you proposed: port 2222 → 2200.",
      isError: false,
    });
  });
});
