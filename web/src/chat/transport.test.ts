import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { FakeBridge } from "../test/fakeBridge";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { useWorkspaceState } from "../state/workspaceState";
import { useGitSummaries } from "../state/gitSummary";
import { answerAsk, installChatChannel, interruptTurn, sendMessage } from "./channel";
import { isRecord } from "./protocol";
import { registerAdapterKind } from "./registry";
import { CodexAdapter } from "./codex/codexAdapter";
import { ask, chatAsking, note } from "./journalTesting";
import { setTrustPrompt } from "./trust";
import { chatOf, useChatStore } from "./store";
import { currentToken, isChatRunning, joinTextDeltas, newStartToken, resetTransportForTests, startChat, stopChat, typeAgentInstallCommand } from "./transport";
import { resetBypassReason } from "./bypass";
import { useDrawer } from "../state/drawer";
import { useToasts } from "../common/toasts";

// Whether this page replaced one whose web process died ("crashed"), as its address says.
const restart = vi.hoisted(() => ({ reason: null as string | null }));
vi.mock("../state/pageRestart", () => ({ pageRestartReason: () => restart.reason }));

const ID = "ses-1";
let bridge: FakeBridge;
let agentLines: Record<string, unknown>[];

function session(fields: Record<string, unknown> = {}) {
  useWorkspaceState.setState({
    workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
    sessions: [{ id: ID, workspaceId: "ws", createdAt: 0, cwd: "/w", agentView: "chat", ...fields }],
  });
}

/** The back end relays a line of the agent for the chat's current start. */
let relayedBytes = 0;
const emitLine = (obj: unknown, token = currentToken(ID)) => {
  const line = JSON.stringify(obj);
  relayedBytes += new TextEncoder().encode(line).length;
  bridge.emit("chat-event", { id: ID, token, line });
};

function answerControl(line: Record<string, unknown>, response: Record<string, unknown> = {}) {
  emitLine({ type: "control_response", response: { subtype: "success", request_id: line.request_id, response } });
}

beforeEach(() => {
  vi.useFakeTimers();
  resetTransportForTests();
  installChatChannel();
  agentLines = [];
  relayedBytes = 0;
  bridge = installFakeChatBackEnd({
    chat_send: (a) => {
      const line = JSON.parse(String(a.line));
      agentLines.push(line);
      if (line.type === "control_request" && line.request.subtype === "initialize") answerControl(line, { commands: [{ name: "review" }], models: [] });
      return null;
    },
  });
  setTrustPrompt(async () => false);
  session();
});
afterEach(() => vi.useRealTimers());

async function started() {
  await startChat(ID);
  await vi.advanceTimersByTimeAsync(0);
}

describe("start tokens", () => {
  it("are never reused within a page load", () => {
    const a = newStartToken(1000);
    const b = newStartToken(1000);
    expect(a).toMatch(/^trs\d+$/);
    expect(a).not.toBe(b);
  });
});

describe("starting and stopping", () => {
  it("starts with the session's folder and the in-app tools, then initializes", async () => {
    await started();
    const args = bridge.callsOf("chat_start")[0];
    expect(args).toMatchObject({ id: ID, workspaceId: "ws", cwd: "/w", trusted: [], account: null, agent: null });
    expect(args.allowedTools).toContain("mcp__caldrow__list_tasks");
    expect(args.token).toBe(currentToken(ID));
    expect(isChatRunning(ID)).toBe(true);
    expect(chatOf(ID).phase).toBe("ready");
    expect(useChatStore.getState().meta[ID].commands).toEqual([{ name: "review" }]);
  });

  it("an own server named caldrow empties the pre-allowed tools", async () => {
    bridge.handlers.mcp_servers_read = () => ({ caldrow: { type: "stdio", command: "x" } });
    await started();
    expect(bridge.callsOf("chat_start")[0].allowedTools).toEqual([]);
  });

  it("ignores events of an earlier start and an exit after stop", async () => {
    await started();
    const old = currentToken(ID)!;
    await stopChat(ID);
    expect(bridge.callsOf("chat_kill")).toEqual([{ id: ID }]);
    expect(chatOf(ID).phase).toBe("exited");
    const before = chatOf(ID);
    emitLine({ type: "system", subtype: "init", model: "other" }, old);
    bridge.emit("chat-exit", { id: ID, token: old, code: 1, stderr: "boom" });
    expect(chatOf(ID)).toBe(before);
    await started();
    emitLine({ type: "system", subtype: "init", model: "other" }, old);
    expect(chatOf(ID).model).toBeNull();
  });

  it("an unexpected exit while working shows the agent's last words and fails pending sends", async () => {
    await started();
    await sendMessage(ID, "go");
    bridge.emit("chat-exit", { id: ID, token: currentToken(ID), code: 2, stderr: "x\ny\n" });
    const m = chatOf(ID);
    expect(m.phase).toBe("exited");
    expect(m.error).toBe("Claude exited (code 2): x\ny");
    expect(isChatRunning(ID)).toBe(false);
  });

  it.each([
    ["missing-folder: /home/dana/gone", "This chat's folder no longer exists: ~/gone", "missing-folder"],
    ["Couldn't find Claude Code on this computer", "Couldn't find Claude Code on this computer", "no-claude"],
    ["agent-missing: codex", "Claude isn't installed. Install Claude Code with Anthropic's installer: curl -fsSL https://claude.ai/install.sh | bash", "no-claude"],
    ["spawn failed", "spawn failed", null],
  ])("a start failing with %j shows it", async (error, message, kind) => {
    bridge.handlers.chat_start = () => {
      throw error;
    };
    await started();
    expect(chatOf(ID)).toMatchObject({ phase: "exited", error: message, errorKind: kind });
    expect(currentToken(ID)).toBeNull();
  });

  it("retries once without the account when it is gone, and shows the second failure", async () => {
    session({ chatAccount: "acct-1" });
    bridge.handlers.chat_start = () => {
      throw "account-gone: acct-1";
    };
    await started();
    const calls = bridge.callsOf("chat_start");
    expect(calls.map((c) => c.account)).toEqual(["acct-1", null]);
    expect(chatOf(ID).items.map((i) => ("text" in i ? i.text : ""))).toEqual([
      "The Claude account this chat used isn't on this computer any more — it's on the workspace's account now.",
      "account-gone: acct-1",
    ]);
  });

  it("ends a chat left running before a reload and starts it again", async () => {
    session({ claudeSessionId: "conv-1" });
    let leftover = true;
    bridge.handlers.chat_start = () => {
      if (leftover) throw `chat already running: ${ID}`;
      return "pid";
    };
    bridge.handlers.chat_kill = () => {
      leftover = false;
      return null;
    };
    await started();
    expect(bridge.callsOf("chat_kill").map((c) => c.id)).toEqual([ID]);
    expect(bridge.callsOf("chat_start").map((c) => c.resume)).toEqual(["conv-1", "conv-1"]);
    expect(isChatRunning(ID)).toBe(true);
    expect(chatOf(ID).error).toBeNull();
  });

  it("gives up after three untrusted-folder answers", async () => {
    bridge.handlers.chat_start = () => {
      throw "folder-untrusted: .mcp.json: server x";
    };
    await started();
    expect(bridge.callsOf("chat_start")).toHaveLength(3);
    expect(chatOf(ID).error).toBe("Claude wasn't started: this folder's Claude settings kept changing while it started. Restart Claude to try again.");
  });

  it("a folder with findings is refused without a prompt that trusts it", async () => {
    bridge.handlers.chat_folder_check = () => ({ folder: "/w", findings: [{ file: ".mcp.json", what: "x", hash: "h1" }], mcpServers: [] });
    await started();
    expect(bridge.callsOf("chat_start")).toHaveLength(0);
    expect(chatOf(ID).error).toMatch(/weren't trusted/);
    setTrustPrompt(async () => true);
    await started();
    expect(bridge.callsOf("chat_start")[0].trusted).toEqual(["h1"]);
  });

  it("a failed folder check asks every time with one hashless finding", async () => {
    bridge.handlers.chat_folder_check = () => {
      throw "permission denied";
    };
    const asked: unknown[] = [];
    setTrustPrompt(async (_ws, check) => {
      asked.push(check);
      return asked.length > 1;
    });
    await started();
    expect(bridge.callsOf("chat_start")).toHaveLength(0);
    expect(asked[0]).toEqual({ folder: "/w", findings: [{ file: "/w", what: "Its Claude settings couldn't be checked (permission denied)" }], mcpServers: [] });
    await started();
    expect(asked).toHaveLength(2);
    expect(bridge.callsOf("chat_start")[0].trusted).toEqual([]);
  });

  it("stopping during the trust prompt ends the start quietly", async () => {
    bridge.handlers.chat_folder_check = () => ({ folder: "/w", findings: [{ file: ".mcp.json", what: "x", hash: "h1" }], mcpServers: [] });
    let answer: (ok: boolean) => void = () => undefined;
    setTrustPrompt(() => new Promise((r) => (answer = r)));
    const start = startChat(ID);
    await vi.advanceTimersByTimeAsync(0);
    await stopChat(ID);
    answer(true);
    await start;
    expect(bridge.callsOf("chat_start")).toHaveLength(0);
    expect(chatOf(ID).error).toBeNull();
  });
});

describe("running as root", () => {
  const REASON = "Bypass isn't available: Caldrow runs as root, and Claude Code refuses Bypass for root.";
  afterEach(() => resetBypassReason());

  it("starts a Claude chat saved in Bypass asking first, and says why", async () => {
    resetBypassReason();
    bridge.handlers.chat_bypass_reason = () => REASON;
    session({ chatMode: "bypassPermissions" });
    await started();
    expect(bridge.callsOf("chat_start")[0].permissionMode).toBe("default");
    expect(useWorkspaceState.getState().sessions[0].chatMode).toBe("default");
    expect(chatOf(ID).permissionMode).toBe("default");
    expect(chatOf(ID).items.map((i) => ("text" in i ? i.text : ""))).toContain(`${REASON} This chat asks first instead.`);
  });

  it("keeps Bypass where Claude Code accepts it", async () => {
    resetBypassReason();
    session({ chatMode: "bypassPermissions" });
    await started();
    expect(bridge.callsOf("chat_start")[0].permissionMode).toBe("bypassPermissions");
  });
});

describe("inbound lines", () => {
  it("gives the back end its credit for every line taken, in batches of 64 KiB", async () => {
    await started();
    const big = (n: number) => ({ type: "stream_event", pad: "é".repeat(n) });
    emitLine(big(15_000));
    emitLine(big(15_000), "an-earlier-start");
    expect(bridge.callsOf("chat_ack")).toEqual([]);
    emitLine(big(5_000));
    // Every line counts in UTF-8 bytes, those of an earlier start too: the back end counted them when it sent them.
    expect(relayedBytes).toBeGreaterThanOrEqual(65_536);
    expect(bridge.callsOf("chat_ack")).toEqual([{ id: ID, bytes: relayedBytes }]);
  });

  it("says so in the chat when the agent sent a line too big to read", async () => {
    await started();
    bridge.emit("chat-line-dropped", { id: ID, token: currentToken(ID), bytes: 64 * 1_048_576 });
    bridge.emit("chat-line-dropped", { id: ID, token: "an-earlier-start", bytes: 1 });
    const notices = chatOf(ID).items.filter((i) => i.kind === "notice");
    expect(notices.map((i) => ("text" in i ? i.text : ""))).toEqual([
      "Claude sent a message of 64 MB, more than Caldrow reads (16 MB), so it was left out. If the chat seems stuck, restart it.",
    ]);
  });

  it("twenty deltas within one frame make one store update, in order with other lines", async () => {
    await started();
    emitLine({ type: "stream_event", event: { type: "message_start", message: { id: "m" } } });
    emitLine({ type: "stream_event", event: { type: "content_block_start", content_block: { type: "text" } } });
    let updates = 0;
    const unsub = useChatStore.subscribe(() => updates++);
    for (let i = 0; i < 20; i++) emitLine({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: `${i},` } } });
    expect(updates).toBe(0);
    await vi.advanceTimersByTimeAsync(120);
    expect(updates).toBe(1);
    emitLine({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text: "x" } } });
    emitLine({ type: "stream_event", event: { type: "content_block_stop" } });
    unsub();
    const text = chatOf(ID).items.find((i) => i.kind === "text");
    expect(text && "text" in text ? text.text : "").toBe(Array.from({ length: 20 }, (_, i) => `${i},`).join("") + "x");
  });

  it("joins a frame's text deltas into one per run of the same block, leaving the rest as they came", () => {
    const text = (t: string, index = 0, extra: Record<string, unknown> = {}) => ({ type: "stream_event", ...extra, event: { type: "content_block_delta", index, delta: { type: "text_delta", text: t } } });
    const json = { type: "stream_event", event: { type: "content_block_delta", index: 1, delta: { type: "input_json_delta", partial_json: "{" } } };
    const sub = text("s", 0, { parent_tool_use_id: "t1" });
    expect(joinTextDeltas([text("a"), text("b"), text("c")])).toEqual([text("abc")]);
    expect(joinTextDeltas([text("a"), text("b", 1), text("c", 1), json, text("d"), sub, text("e")])).toEqual([text("a"), text("bc", 1), json, text("d"), sub, text("e")]);
  });

  it("answers control requests it does not handle, and mcp messages with the in-app server", async () => {
    await started();
    emitLine({ type: "control_request", request_id: "a1", request: { subtype: "hook_callback" } });
    emitLine({ type: "control_request", request_id: "a2", request: { subtype: "mcp_message", server_name: "caldrow", message: { jsonrpc: "2.0", id: 5, method: "ping" } } });
    await vi.advanceTimersByTimeAsync(0);
    const answers = agentLines.filter((l) => l.type === "control_response").map((l) => l.response);
    expect(answers).toEqual([
      { subtype: "error", request_id: "a1", error: "Caldrow doesn't handle hook_callback" },
      { subtype: "success", request_id: "a2", response: { mcp_response: { jsonrpc: "2.0", id: 5, result: {} } } },
    ]);
  });

  it.each([
    ["before initialize completed, it is shown", false, undefined, 1],
    ["after initialize, from the sdk server, it is allowed", true, { name: "caldrow", source: "sdk" }, 0],
    ["after initialize, from another server of that name, it is shown", true, { name: "caldrow", source: "user" }, 1],
  ])("an in-app tool request %s", async (_n, initialized, server, asks) => {
    if (!initialized) {
      bridge.handlers.chat_send = (a) => void agentLines.push(JSON.parse(String(a.line)));
    }
    await started();
    emitLine({ type: "control_request", request_id: "p1", request: { subtype: "can_use_tool", tool_name: "mcp__caldrow__create_task", input: { title: "x" }, mcp_server: server } });
    await vi.advanceTimersByTimeAsync(0);
    expect(chatOf(ID).asks).toHaveLength(asks);
    if (!asks) expect(agentLines.at(-1)).toMatchObject({ response: { request_id: "p1", response: { behavior: "allow", updatedInput: { title: "x" } } } });
  });
});

describe("messages, answers and interrupts", () => {
  it("sends text as a plain string and pictures as blocks before the text", async () => {
    await started();
    await sendMessage(ID, "  look  ", [
      { mediaType: "image/png", data: "AA" },
      { mediaType: "image/jpeg", data: "BB" },
    ]);
    await sendMessage(ID, "just text");
    const users = agentLines.filter((l) => l.type === "user") as { message: { content: unknown }; uuid: string }[];
    expect(users[0].message.content).toEqual([
      { type: "image", source: { type: "base64", media_type: "image/png", data: "AA" } },
      { type: "image", source: { type: "base64", media_type: "image/jpeg", data: "BB" } },
      { type: "text", text: "look" },
    ]);
    expect(users[1].message.content).toBe("just text");
    expect(chatOf(ID).items[0]).toMatchObject({ kind: "user", text: "look", images: 2, uuid: users[0].uuid });
  });

  it("'/login' and '/exit' alone send nothing; with more text they are messages", async () => {
    await started();
    await sendMessage(ID, "/login");
    await sendMessage(ID, "/login please");
    expect(agentLines.filter((l) => l.type === "user")).toHaveLength(1);
  });

  it("stop while the message waits for the start withdraws it and sends no interrupt", async () => {
    let release: () => void = () => undefined;
    bridge.handlers.chat_start = () => new Promise((r) => (release = () => r("/bin/claude")));
    const sending = sendMessage(ID, "early");
    await vi.advanceTimersByTimeAsync(0);
    await interruptTurn(ID);
    release();
    expect(await sending).toBe(false);
    await vi.advanceTimersByTimeAsync(0);
    expect(chatOf(ID).items[0]).toMatchObject({ unsent: true });
    expect(agentLines.some((l) => l.type === "user" || (l.type === "control_request" && (l.request as { subtype: string }).subtype === "interrupt"))).toBe(false);
  });

  it("an interrupt denies pending asks and sends the interrupt request", async () => {
    await started();
    await sendMessage(ID, "go");
    emitLine({ type: "control_request", request_id: "ask1", request: { subtype: "can_use_tool", tool_name: "Bash", input: { command: "ls" } } });
    await interruptTurn(ID);
    const outs = agentLines.slice(-2);
    expect(outs[0]).toMatchObject({ type: "control_response", response: { request_id: "ask1", response: { behavior: "deny", message: "Stopped by the user.", interrupt: true } } });
    expect(outs[1]).toMatchObject({ type: "control_request", request: { subtype: "interrupt" } });
    expect(chatOf(ID)).toMatchObject({ interrupting: true, asks: [] });
  });

  it("allowing an ask answers with its input unchanged", async () => {
    await started();
    emitLine({ type: "control_request", request_id: "ask2", request: { subtype: "can_use_tool", tool_name: "Bash", input: { command: "ls" } } });
    await answerAsk(ID, "ask2", { kind: "allow" });
    expect(agentLines.at(-1)).toEqual({ type: "control_response", response: { subtype: "success", request_id: "ask2", response: { behavior: "allow", updatedInput: { command: "ls" } } } });
    expect(chatOf(ID).asks).toEqual([]);
  });
});

describe("agents behind an adapter", () => {
  // A stand-in adapter: echoes each page line as an agent request, and turns agent lines into chat messages.
  const seen: string[] = [];
  beforeEach(() => {
    seen.length = 0;
    registerAdapterKind("codex", () => ({
      fromChat: (line) => {
        seen.push(`chat:${line.type}`);
        return { toAgent: [`{"from":"page","n":1}`, `{"from":"page","n":2}`], toChat: line.type === "control_request" ? [{ type: "control_response", response: { subtype: "success", request_id: line.request_id, response: {} } }] : [] };
      },
      fromAgent: (line) => {
        seen.push(`agent:${line}`);
        const parsed = JSON.parse(line);
        return { toAgent: [], toChat: parsed.replay ? [{ ...parsed.replay, isReplay: true }] : [{ type: "system", subtype: "init", model: parsed.model }] };
      },
    }));
    session({ chatAgent: "codex" });
  });

  it("skips the trust gate, sends agent lines in order, and routes the adapter's messages", async () => {
    await started();
    expect(bridge.callsOf("chat_folder_check")).toEqual([]);
    expect(bridge.callsOf("chat_start")[0]).toMatchObject({ agent: "codex", resume: null, model: null, permissionMode: null, allowedTools: [], account: null });
    expect(seen).toEqual(["chat:control_request"]);
    // The page's message goes in the adapter's journal ahead of the lines it made.
    expect(bridge.calls.filter(([c]) => c === "chat_adapter_input" || c === "chat_send").map(([c, a]) => (c === "chat_send" ? a.line : `input after ${a.after}`))).toEqual([
      "input after 0",
      `{"from":"page","n":1}`,
      `{"from":"page","n":2}`,
    ]);
    expect(JSON.parse(String(bridge.callsOf("chat_start")[0].adapterOptions))).toMatchObject({ cwd: "/w", resume: null });
    await vi.advanceTimersByTimeAsync(0);
    expect(chatOf(ID).phase).toBe("ready");
    bridge.emit("chat-event", { id: ID, token: currentToken(ID), line: `{"model":"gpt-x"}` });
    expect(chatOf(ID).model).toBeNull();
    await vi.advanceTimersByTimeAsync(0);
    expect(chatOf(ID).model).toBe("gpt-x");
  });

  it("puts replayed lines in front once they settle", async () => {
    await started();
    const replayed = (obj: unknown) => bridge.emit("chat-event", { id: ID, token: currentToken(ID), line: JSON.stringify({ replay: obj }) });
    replayed({ type: "user", message: { content: "earlier question" } });
    replayed({ type: "assistant", message: { id: "a", model: "m", content: [{ type: "text", text: "earlier answer" }] } });
    replayed({ type: "result", subtype: "success" });
    await vi.advanceTimersByTimeAsync(119);
    expect(chatOf(ID).items).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(chatOf(ID).items.map((i) => ("text" in i ? i.text : i.id))).toEqual(["earlier question", "earlier answer"]);
    replayed({ type: "user", message: { content: "again" } });
    await vi.advanceTimersByTimeAsync(200);
    expect(chatOf(ID).items).toHaveLength(2);
  });
});

describe("commands an adapter learns after it answered initialize", () => {
  // A stand-in ACP adapter: holds the page's initialize until the agent speaks, then answers it and
  // announces the commands it has just learnt, in one go.
  beforeEach(() => {
    let initialize = "";
    registerAdapterKind("acp", () => ({
      fromChat: (line) => {
        if (line.type === "control_request" && isRecord(line.request) && line.request.subtype === "initialize") initialize = String(line.request_id);
        return { toAgent: [], toChat: [] };
      },
      fromAgent: () => ({
        toAgent: [],
        toChat: [
          { type: "control_response", response: { subtype: "success", request_id: initialize, response: { commands: [], models: [] } } },
          { type: "system", subtype: "init", commands: [{ name: "squash", description: "Squash the branch" }] },
        ],
      }),
    }));
    session({ chatAgent: "gemini" });
  });

  it("keeps them: the answer to initialize doesn't take them back", async () => {
    await started();
    bridge.emit("chat-event", { id: ID, token: currentToken(ID), line: "{}" });
    await vi.advanceTimersByTimeAsync(0);
    expect(useChatStore.getState().meta[ID].commands).toEqual([{ name: "squash", description: "Squash the branch" }]);
  });
});

describe("history of a resumed conversation", () => {
  const transcript = [
    JSON.stringify({ type: "user", message: { content: "from the transcript" } }),
    JSON.stringify({ type: "assistant", message: { id: "a", model: "m", content: [{ type: "text", text: "old answer" }] } }),
  ];

  it("is put in front once, and not again when the agent restarts on the same conversation", async () => {
    session({ claudeSessionId: "s-1" });
    bridge.handlers.chat_history = () => transcript;
    await started();
    expect(bridge.callsOf("chat_start")[0].resume).toBe("s-1");
    expect(chatOf(ID).items.map((i) => ("text" in i ? i.text : ""))).toEqual(["from the transcript", "old answer"]);
    expect(chatOf(ID).sessionId).toBe("s-1");
    await stopChat(ID);
    await started();
    expect(bridge.callsOf("chat_history")).toHaveLength(1);
    expect(chatOf(ID).items.filter((i) => i.kind !== "notice")).toHaveLength(2);
  });

  it("is not read when a live chat restarts on the conversation it already shows", async () => {
    bridge.handlers.chat_history = () => transcript;
    await started();
    emitLine({ type: "system", subtype: "init", session_id: "s-live" });
    expect(useWorkspaceState.getState().sessions[0].claudeSessionId).toBe("s-live");
    await stopChat(ID);
    await started();
    expect(bridge.callsOf("chat_start")[1].resume).toBe("s-live");
    expect(bridge.callsOf("chat_history")).toEqual([]);
  });

  it("a failed history read counts as none", async () => {
    session({ claudeSessionId: "s-2" });
    bridge.handlers.chat_history = () => {
      throw "unreadable";
    };
    await started();
    expect(chatOf(ID).items).toEqual([]);
    expect(isChatRunning(ID)).toBe(true);
  });
});

describe("a chat adopted after the page's web process died", () => {
  const said = (id: string, text: string, uuid: string) => ({ type: "assistant", uuid, message: { id, model: "m", content: [{ type: "text", text }] } });
  const stream = (event: Record<string, unknown>) => ({ type: "stream_event", event });
  const delta = (text: string) => stream({ type: "content_block_delta", index: 0, delta: { type: "text_delta", text } });
  // The transcript when the new page read it: the prompt, and the first message the agent
  // finished after the old page was gone.
  const transcript = [
    JSON.stringify({ type: "user", uuid: "u-1", message: { content: "write it all" } }),
    JSON.stringify(said("m-1", "first part", "u-2")),
  ];
  const texts = () => chatOf(ID).items.filter((i) => i.kind !== "notice").map((i) => ("text" in i ? i.text : i.kind));

  afterEach(() => {
    restart.reason = null;
  });

  it("shows the transcript, then what the agent printed since the old page went and after, each once", async () => {
    restart.reason = "crashed";
    session({ claudeSessionId: "s-1" });
    bridge.handlers.chat_history = () => transcript;
    bridge.handlers.chat_start = (a) => {
      // What the back end held comes with the adoption, ahead of its answer.
      const held = [delta("part"), said("m-1", "first part", "u-2"), stream({ type: "message_start", message: { id: "m-2" } })];
      held.push(stream({ type: "content_block_start", index: 0, content_block: { type: "text", text: "" } }), delta("second "));
      for (const line of held) emitLine(line, String(a.token));
      return { resumed: true, working: true };
    };
    await started();
    expect(bridge.callsOf("chat_start")[0]).toMatchObject({ resume: "s-1", adopt: true });
    await vi.advanceTimersByTimeAsync(200);
    expect(texts()).toEqual(["write it all", "first part", "second "]);
    // At work on the turn the old page saw begin: a message sent now waits its turn.
    expect(chatOf(ID).phase).toBe("working");
    // Live from here on: the message streaming since the adoption finishes, and the turn ends.
    emitLine(delta("part"));
    emitLine(said("m-2", "second part", "u-3"));
    emitLine({ type: "result", subtype: "success", is_error: false, result: "second part", usage: { input_tokens: 1, output_tokens: 1 } });
    await vi.advanceTimersByTimeAsync(200);
    expect(texts()).toEqual(["write it all", "first part", "second part"]);
    expect(chatOf(ID).phase).toBe("ready");
    // Nothing was ended or restarted: the agent that worked on is the one the page talks to.
    expect(bridge.callsOf("chat_kill")).toEqual([]);
    expect(bridge.callsOf("chat_start")).toHaveLength(1);
    expect(isChatRunning(ID)).toBe(true);
  });

  it("after the user's Reload, ends the chat left running and resumes its conversation afresh", async () => {
    session({ claudeSessionId: "s-1" });
    bridge.handlers.chat_history = () => transcript;
    let starts = 0;
    bridge.handlers.chat_start = () => {
      if (++starts === 1) throw "chat already running: ses-1";
      return "/bin/claude";
    };
    await started();
    expect(bridge.callsOf("chat_start").map((a) => a.adopt)).toEqual([false, false]);
    expect(bridge.callsOf("chat_kill")).toEqual([{ id: ID }]);
    expect(texts()).toEqual(["write it all", "first part"]);
  });
});

describe("an adapter's chat adopted after the page's web process died", () => {
  beforeEach(() => {
    registerAdapterKind("codex", (_entry, options) => new CodexAdapter(options));
    session({ chatAgent: "codex" });
    restart.reason = "crashed";
  });
  afterEach(() => {
    restart.reason = null;
  });
  const items = () => chatOf(ID).items.map((i) => ("text" in i ? i.text : i.kind));
  const codexEvent = (token: unknown, seq: number, obj: unknown) => bridge.emit("chat-event", { id: ID, token, line: JSON.stringify(obj), seq });

  it("rebuilds its adapter from the journal, asks the open question again and takes the agent's lines on from there", async () => {
    const old = chatAsking();
    old.crash();
    const finished = note("item/completed", { item: { type: "agentMessage", id: "m2", text: "Built." } });
    bridge.handlers.chat_start = (a) => {
      // A line the agent printed after the adoption can come ahead of its answer, and one the
      // journal brought can come again.
      codexEvent(a.token, old.journal.lines.length - 1, ask);
      codexEvent(a.token, old.journal.lines.length, note("item/started", { item: { type: "agentMessage", id: "m2", text: "" } }));
      return { resumed: true, working: false, journal: old.journal };
    };
    await started();
    await vi.advanceTimersByTimeAsync(200);
    expect(bridge.callsOf("chat_start")[0]).toMatchObject({ agent: "codex", adopt: true });
    // The conversation so far, and the message the agent began since.
    expect(items()).toEqual(["hi", "Hello", "build it", "tool", ""]);
    expect(chatOf(ID).phase).toBe("working");
    expect(chatOf(ID).asks.map((a) => a.tool_name)).toEqual(["Bash"]);
    // Nothing the old adapter wrote goes to the agent again; only the new page's own start does.
    expect(bridge.callsOf("chat_send").map((c) => JSON.parse(String(c.line)).method)).toEqual(["account/read", "model/list"]);

    await answerAsk(ID, chatOf(ID).asks[0].requestId, { kind: "allow" });
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf("chat_send").map((c) => JSON.parse(String(c.line))).at(-1)).toMatchObject({ id: 40, result: { decision: "accept" } });
    expect(bridge.callsOf("chat_adapter_input").at(-1)).toMatchObject({ after: old.journal.lines.length + 1 });
    codexEvent(currentToken(ID), old.journal.lines.length + 1, finished);
    codexEvent(currentToken(ID), old.journal.lines.length + 2, note("turn/completed", { turn: { id: "turn-2", status: "completed" } }));
    await vi.advanceTimersByTimeAsync(200);
    expect(items()).toContain("Built.");
    expect(chatOf(ID).phase).toBe("ready");
    expect(bridge.callsOf("chat_kill")).toEqual([]);
  });

  it("starts afresh when the back end has no journal to give", async () => {
    let starts = 0;
    bridge.handlers.chat_start = () => (++starts === 1 ? { resumed: true, working: true } : "/bin/codex");
    await started();
    expect(bridge.callsOf("chat_kill")).toEqual([{ id: ID }]);
    expect(bridge.callsOf("chat_start").map((a) => a.adopt)).toEqual([true, false]);
    expect(isChatRunning(ID)).toBe(true);
  });
});

describe("installing the agent", () => {
  beforeEach(() => {
    session({ chatAgent: "copilot" });
    useDrawer.setState({ drawers: {}, focus: {} });
    useToasts.setState({ toasts: [] });
  });

  it("types the command, without its Enter, into the idle terminal and shows that terminal focused", async () => {
    bridge.handlers.pty_foreground = () => null;
    bridge.handlers.pty_write = () => null;
    const typed = typeAgentInstallCommand(ID);
    await vi.advanceTimersByTimeAsync(0);
    expect(await typed).toBe(true);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: ID, data: "npm install -g @github/copilot" }]);
    expect(useDrawer.getState().drawers[ID]?.open).toBe(true);
    expect(useDrawer.getState().focus[ID]).toBe("terminal");
  });

  it("waits for the drawer's terminal to start, and with none or a busy one only tells where to run it", async () => {
    let running = false;
    bridge.handlers.pty_foreground = () => {
      if (!running) throw "unknown pty session";
      return "vim";
    };
    bridge.handlers.pty_write = () => null;
    const typed = typeAgentInstallCommand(ID);
    await vi.advanceTimersByTimeAsync(1000);
    running = true; // the terminal came up, but something runs in it
    await vi.advanceTimersByTimeAsync(200);
    expect(await typed).toBe(false);
    expect(bridge.callsOf("pty_write")).toEqual([]);
    expect(useDrawer.getState().drawers[ID]?.open).toBe(false);
    expect(useToasts.getState().toasts.map((t) => [t.title, t.body])).toEqual([["Install GitHub Copilot CLI in a terminal", "npm install -g @github/copilot"]]);
  });
});

describe("the change counts of the chat's folder", () => {
  it("are read again once a tool that writes or runs is through, not for one that only reads", async () => {
    useGitSummaries.setState({ byFolder: { "/w": { summary: { isRepo: true, branch: "main", changed: 6 }, at: 0 } } });
    bridge.handlers.git_summary = () => ({ isRepo: true, branch: "main", changed: 7 });
    await started();
    const tool = (id: string, name: string) => {
      emitLine({ type: "assistant", message: { id: `m-${id}`, role: "assistant", content: [{ type: "tool_use", id, name, input: {} }] } });
      emitLine({ type: "user", message: { role: "user", content: [{ type: "tool_result", tool_use_id: id, content: "ok" }] } });
    };
    tool("t1", "Read");
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf("git_summary")).toHaveLength(0);
    tool("t2", "Write");
    await vi.advanceTimersByTimeAsync(0);
    expect(bridge.callsOf("git_summary")).toEqual([{ cwd: "/w" }]);
    expect(useGitSummaries.getState().byFolder["/w"].summary?.changed).toBe(7);
  });
});
