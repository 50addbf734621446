import { describe, expect, it } from "vitest";
import type { AdapterOptions, Json } from "../adapterKit";
import { AdapterDriver, controlAnswer, kinds, type Step } from "../adapterTesting";
import { agentEntry } from "../../state/chatAgents";
import { AcpAdapter } from "./acpAdapter";

type Driver = AdapterDriver<AcpAdapter>;

const INIT = {
  protocolVersion: 1,
  agentCapabilities: { loadSession: true, promptCapabilities: { image: true } },
  authMethods: [{ id: "oauth", name: "Log in with Google" }],
};

function acp(opts: Partial<AdapterOptions> = {}): Driver {
  return new AdapterDriver(
    new AcpAdapter(agentEntry("gemini"), { cwd: "/w", resume: null, model: null, mode: null, clientVersion: "0.3.13", ...opts }),
  );
}

function req(step: Step, method: string): Json {
  const r = step.agent.find((m) => m.method === method);
  if (!r) throw new Error(`no ${method} in ${JSON.stringify(step.agent)}`);
  return r;
}

const rpc = (id: unknown, result: Json) => ({ jsonrpc: "2.0", id, result });
const rpcError = (id: unknown, error: Json) => ({ jsonrpc: "2.0", id, error });
const update = (u: Json, sessionId = "s1") => ({ jsonrpc: "2.0", method: "session/update", params: { sessionId, update: u } });
const chunk = (text: string, kind = "agent_message_chunk") => update({ sessionUpdate: kind, content: { type: "text", text } });

/** Initialized, session "s1" open; `opened` is the step that opened it. */
function ready(session: Json = {}, init: Json = INIT, opts: Partial<AdapterOptions> = {}): { d: Driver; opened: Step } {
  const d = acp(opts);
  const first = d.control("cdw-1", { subtype: "initialize" });
  const newSession = req(d.agent(rpc(req(first, "initialize").id, init)), "session/new");
  const opened = d.agent(rpc(newSession.id, { sessionId: "s1", ...session }));
  return { d, opened };
}

/** A prompt "hi" is running; its session/prompt request is answered by `end`. */
function prompting(session: Json = {}, init: Json = INIT): { d: Driver; prompt: Json; end: (r: Json) => Step } {
  const { d } = ready(session, init);
  const prompt = req(d.user("hi"), "session/prompt");
  return { d, prompt, end: (result: Json) => d.agent(rpc(prompt.id, result)) };
}

describe("starting", () => {
  it("initializes, opens a session and answers the page's initialize", () => {
    const d = acp();
    const first = d.control("cdw-1", { subtype: "initialize" });
    expect(first.agent).toEqual([
      {
        jsonrpc: "2.0",
        id: 1,
        method: "initialize",
        params: {
          protocolVersion: 1,
          clientCapabilities: { fs: { readTextFile: false, writeTextFile: false }, terminal: false },
          clientInfo: { name: "caldrow", title: "Caldrow", version: "0.3.13" },
        },
      },
    ]);
    const session = d.agent(rpc(1, INIT));
    expect(session.agent).toEqual([{ jsonrpc: "2.0", id: 2, method: "session/new", params: { cwd: "/w", mcpServers: [] } }]);
    const opened = d.agent(
      rpc(2, {
        sessionId: "s1",
        modes: { currentModeId: "default", availableModes: [{ id: "default", name: "Default" }, { id: "yolo", name: "YOLO" }] },
        models: { currentModelId: "pro", availableModels: [{ modelId: "pro", name: "Pro", description: "Best" }] },
      }),
    );
    expect(opened.chat[0]).toEqual({
      type: "system",
      subtype: "init",
      cwd: "/w",
      model: "pro",
      permissionMode: "default",
      slash_commands: [],
      commands: [],
      agent: "gemini",
      session_id: "s1",
    });
    expect(controlAnswer(opened, "cdw-1")?.response).toEqual({
      commands: [],
      models: [{ value: "pro", displayName: "Pro", description: "Best" }],
      account: { tokenSource: "gemini" },
    });
  });

  it.each([
    [{ message: "Internal error", data: { details: "quota" } }, "Gemini CLI didn't start: quota"],
    [{ message: "Bad config", data: "missing key" }, "Gemini CLI didn't start: Bad config — missing key"],
    [{ message: "Bad config: missing key", data: "missing key" }, "Gemini CLI didn't start: Bad config: missing key"],
    [{}, "Gemini CLI didn't start: unknown error"],
  ])("fails the chat when initialize answers %j", (error, text) => {
    const d = acp();
    d.control("cdw-1", { subtype: "initialize" });
    const failed = d.agent(rpcError(1, error));
    expect(controlAnswer(failed, "cdw-1")?.error).toBe(text);
    expect(kinds(failed)).toContain("error:unknown");
    // Failed is final: a later message ends at once with the same sentence.
    expect(d.user("x").chat).toEqual([expect.objectContaining({ type: "result", errors: [text] })]);
  });

  it("fails on a protocol version it doesn't speak", () => {
    const d = acp();
    d.control("cdw-1", { subtype: "initialize" });
    const failed = d.agent(rpc(1, { protocolVersion: 2 }));
    expect(controlAnswer(failed, "cdw-1")?.error).toBe(
      "Gemini CLI speaks version 2 of the Agent Client Protocol; Caldrow speaks version 1. Update Gemini CLI, or Caldrow.",
    );
  });

  it("needs a folder", () => {
    const d = acp({ cwd: null });
    d.control("cdw-1", { subtype: "initialize" });
    expect(controlAnswer(d.agent(rpc(1, INIT)), "cdw-1")?.error).toBe("Gemini CLI needs a folder to work in.");
  });

  it("starts on the first prompt and sends it once the session is open", () => {
    const d = acp();
    const init = req(d.user("hello"), "initialize");
    const session = req(d.agent(rpc(init.id, INIT)), "session/new");
    const opened = d.agent(rpc(session.id, { sessionId: "s1" }));
    expect(req(opened, "session/prompt").params).toEqual({ sessionId: "s1", prompt: [{ type: "text", text: "hello" }] });
    expect(kinds(opened)).toEqual(["system:init", "system:status:requesting"]);
  });

  it("answers the page's initialize as signed out when the session needs a sign-in, and drops prompts with the sign-in text", () => {
    const d = acp();
    d.control("cdw-1", { subtype: "initialize" });
    d.user("hi");
    const out = d.agent(rpc(1, INIT));
    const failed = d.agent(rpcError(req(out, "session/new").id, { code: -32000, message: "Authentication required" }));
    expect(controlAnswer(failed, "cdw-1")?.response.account).toEqual({ tokenSource: "none" });
    expect(kinds(failed)).toEqual(["control_response", "error:authentication_failed", "result:error"]);
    expect(failed.chat[1].message.content[0].text).toBe(`Gemini CLI isn't signed in. ${agentEntry("gemini").signIn}`);
    // The next prompt tries again.
    expect(req(d.user("again"), "session/new")).toBeTruthy();
  });

  it("leaves a failed conversation start open to another try", () => {
    const d = acp();
    d.control("cdw-1", { subtype: "initialize" });
    const failed = d.agent(rpcError(req(d.agent(rpc(1, INIT)), "session/new").id, { message: "disk full" }));
    expect(kinds(failed)).toEqual(["control_response", "error:unknown"]);
    expect(failed.chat[1].message.content[0].text).toBe("Gemini CLI couldn't start a conversation: disk full");
    expect(req(d.user("hi"), "session/new")).toBeTruthy();
  });
});

describe("reopening a conversation", () => {
  it("loads it and replays its messages marked as replay", () => {
    const d = acp({ resume: "s-old" });
    d.control("cdw-1", { subtype: "initialize" });
    const load = req(d.agent(rpc(1, INIT)), "session/load");
    expect(load.params).toEqual({ sessionId: "s-old", cwd: "/w", mcpServers: [] });
    const during = [
      d.agent(update({ sessionUpdate: "user_message_chunk", messageId: "m1", content: { type: "text", text: "what is " } }, "s-old")),
      d.agent(update({ sessionUpdate: "user_message_chunk", messageId: "m1", content: { type: "text", text: "2+2" } }, "s-old")),
      d.agent(update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "4" } }, "s-old")),
    ];
    expect(during.flatMap((s) => s.chat)).toEqual([expect.objectContaining({ isReplay: true, uuid: "m1" })]);
    const opened = d.agent(rpc(load.id, {}));
    expect(opened.chat[0]).toMatchObject({
      type: "assistant",
      isReplay: true,
      message: { content: [{ type: "text", text: "4" }] },
    });
    expect(during[2].chat[0].message.content).toEqual([{ type: "text", text: "what is 2+2" }]);
    expect(opened.chat[1]).toMatchObject({ subtype: "init", session_id: "s-old" });
    expect(opened.chat[1].isReplay).toBeUndefined();
    // A prompt ends the replay: live output is not marked.
    const prompt = req(d.user("next"), "session/prompt");
    expect(d.agent(chunk("live", "agent_message_chunk")).chat.every((m) => !m.isReplay)).toBe(true);
    expect(prompt.params.sessionId).toBe("s-old");
  });

  it.each([
    [{ protocolVersion: 1, agentCapabilities: { sessionCapabilities: { resume: {} } } }, "session/resume", null],
    [{ protocolVersion: 1 }, "session/new", "Gemini CLI can't reopen earlier conversations, so this is a new one."],
  ])("reopens through %j's capabilities", (init, method, notice) => {
    const d = acp({ resume: "s-old" });
    d.control("cdw-1", { subtype: "initialize" });
    const step = d.agent(rpc(1, init));
    expect(req(step, method)).toBeTruthy();
    const notes = step.chat.map((m) => m.message?.content?.[0]?.text);
    if (notice) expect(notes).toEqual([`<local-command-stdout>${notice}</local-command-stdout>`]);
    else expect(notes).toEqual([]);
  });

  it("says so and opens a new session when the load fails", () => {
    const d = acp({ resume: "s-old" });
    d.control("cdw-1", { subtype: "initialize" });
    const load = req(d.agent(rpc(1, INIT)), "session/load");
    const failed = d.agent(rpcError(load.id, { message: "not found\nstack..." }));
    expect(failed.chat[0].message.content[0].text).toBe(
      "<local-command-stdout>Couldn't reopen the earlier Gemini CLI conversation (not found), so this is a new one.</local-command-stdout>",
    );
    expect(req(failed, "session/new")).toBeTruthy();
  });
});

describe("turns", () => {
  it("streams text and thinking as blocks of one message and ends with a successful result", () => {
    const { d, end } = prompting();
    const steps = [
      d.agent(chunk("Let me think", "agent_thought_chunk")),
      d.agent(chunk("Hel")),
      d.agent(chunk("lo")),
      end({ stopReason: "end_turn", usage: { inputTokens: 10, outputTokens: 3, cachedReadTokens: 5 } }),
    ];
    const all: Step = { agent: [], chat: steps.flatMap((s) => s.chat) };
    expect(kinds(all)).toEqual([
      "stream:message_start",
      "stream:content_block_start",
      "stream:content_block_delta",
      "stream:content_block_stop",
      "stream:content_block_start",
      "stream:content_block_delta",
      "stream:content_block_delta",
      "stream:content_block_stop",
      "stream:message_stop",
      "assistant:undefined",
      "result:ok",
    ]);
    expect(all.chat[9].message.content).toEqual([
      { type: "thinking", thinking: "Let me think" },
      { type: "text", text: "Hello" },
    ]);
    expect(all.chat[5].event.delta).toEqual({ type: "text_delta", text: "Hel" });
    expect(all.chat[10]).toEqual({
      type: "result",
      subtype: "success",
      is_error: false,
      num_turns: 1,
      usage: { input_tokens: 10, output_tokens: 3, cache_read_input_tokens: 5, cache_creation_input_tokens: 0 },
      session_id: "s1",
    });
  });

  it.each([
    ["max_tokens", "Gemini CLI stopped: its reply reached the length limit."],
    ["max_turn_requests", "Gemini CLI stopped: it reached its limit of steps for one message."],
    ["refusal", "Gemini CLI declined to continue. This message and what follows it won't be part of what it remembers."],
    ["weird", "Gemini CLI stopped (weird)."],
    [undefined, "Gemini CLI stopped (no reason given)."],
  ])("ends a turn stopped for %s with a sentence", (stopReason, text) => {
    const { end } = prompting();
    expect(end(stopReason ? { stopReason } : {}).chat.at(-1)).toMatchObject({ is_error: true, errors: [text] });
  });

  it("turns a prompt error into a result error, and an auth error into the sign-in texts", () => {
    const a = prompting();
    const failed = a.d.agent(rpcError(a.prompt.id, { message: "Rate limited", data: "try later" }));
    expect(failed.chat.at(-1)).toMatchObject({ errors: ["Gemini CLI: Rate limited — try later"] });
    const b = prompting();
    const auth = b.d.agent(rpcError(b.prompt.id, { code: -32000, message: "auth" }));
    expect(kinds(auth)).toEqual(["error:authentication_failed", "result:error"]);
  });

  it("cancels a running turn and ends it as stopped", () => {
    const { d, end } = prompting();
    const stop = d.control("cdw-5", { subtype: "interrupt" });
    expect(stop.agent).toEqual([{ jsonrpc: "2.0", method: "session/cancel", params: { sessionId: "s1" } }]);
    expect(controlAnswer(stop, "cdw-5")?.response).toEqual({});
    // A permission request after the stop is cancelled at once.
    const late = d.agent({ jsonrpc: "2.0", id: 77, method: "session/request_permission", params: { toolCall: { toolCallId: "t" }, options: [] } });
    expect(late.agent).toEqual([{ jsonrpc: "2.0", id: 77, result: { outcome: { outcome: "cancelled" } } }]);
    expect(kinds(end({ stopReason: "end_turn" }))).toEqual(["user:[Request interrupted by user]", "result:error"]);
  });

  it("queues prompts sent during a turn and sends them together afterwards", () => {
    const { d, end } = prompting();
    expect(d.user("a").agent).toEqual([]);
    expect(d.user("b").agent).toEqual([]);
    const next = req(end({ stopReason: "end_turn" }), "session/prompt");
    expect(next.params.prompt).toEqual([
      { type: "text", text: "a" },
      { type: "text", text: "b" },
    ]);
  });

  it("drops queued prompts when stopped before the session opened", () => {
    const d = acp();
    d.user("hi");
    expect(kinds(d.control("cdw-5", { subtype: "interrupt" }))).toEqual([
      "user:[Request interrupted by user]",
      "result:error",
      "control_response",
    ]);
  });

  it("sends pictures only to agents that take them", () => {
    const content = [
      { type: "image", source: { type: "base64", media_type: "image/png", data: "AAA" } },
      { type: "text", text: "look" },
    ];
    const withPictures = ready().d;
    const sent = req(withPictures.page({ type: "user", message: { role: "user", content } }), "session/prompt");
    expect(sent.params.prompt).toEqual([
      { type: "image", mimeType: "image/png", data: "AAA" },
      { type: "text", text: "look" },
    ]);
    const without = ready({}, { protocolVersion: 1 }).d;
    const textOnly = without.page({ type: "user", message: { role: "user", content } });
    expect(req(textOnly, "session/prompt").params.prompt).toEqual([{ type: "text", text: "look" }]);
    expect(textOnly.chat[0].message.content[0].text).toContain("can't take pictures, so the picture wasn't sent.");
    const alone = ready({}, { protocolVersion: 1 }).d.page({ type: "user", message: { role: "user", content: [content[0], content[0]] } });
    expect(alone.agent).toEqual([]);
    expect(alone.chat.map((m) => m.message?.content?.[0]?.text ?? m.errors?.[0])).toEqual([
      "<local-command-stdout>Gemini CLI can't take pictures, so the pictures weren't sent.</local-command-stdout>",
      "Nothing was sent.",
    ]);
  });

  it.each([
    [[], "/clear", "session/new"],
    [[{ name: "clear", description: "Clear" }], "/clear", "session/prompt"],
    [[], "/clearance", "session/prompt"],
  ])("with commands %j sends %s as %s", (commands, text, method) => {
    const { d } = ready();
    d.agent(update({ sessionUpdate: "available_commands_update", availableCommands: commands }));
    const step = d.user(text);
    const sent = req(step, method);
    if (method !== "session/new") return;
    const reopened = d.agent(rpc(sent.id, { sessionId: "s2" }));
    expect(kinds(reopened)).toEqual(["system:init", "result:ok"]);
    expect(reopened.chat[1].session_id).toBe("s2");
  });
});

describe("tool calls", () => {
  const tool = (u: Json) => update({ sessionUpdate: "tool_call", ...u });
  const toolUpdate = (u: Json) => update({ sessionUpdate: "tool_call_update", ...u });

  it("defers a pending tool that arrives while text streams and shows it before the next text", () => {
    const { d } = prompting();
    d.agent(chunk("Reading"));
    const pending = d.agent(tool({ toolCallId: "t1", title: "Read a.ts", kind: "read", status: "pending", locations: [{ path: "/w/a.ts" }] }));
    expect(kinds(pending)).toEqual(["stream:content_block_stop", "stream:message_stop", "assistant:Reading"]);
    const next = d.agent(chunk("Done"));
    expect(kinds(next).slice(0, 2)).toEqual(["tool_use:Read", "stream:message_start"]);
    expect(next.chat[0].message.content[0]).toEqual({ type: "tool_use", id: "t1", name: "Read", input: { file_path: "/w/a.ts" } });
    const done = d.agent(toolUpdate({ toolCallId: "t1", status: "completed", content: [{ type: "content", content: { type: "text", text: "file body" } }] }));
    expect(done.chat.at(-1)!.message.content[0]).toEqual({ type: "tool_result", tool_use_id: "t1", content: "file body", is_error: false });
    // A finished tool is left alone.
    expect(d.agent(toolUpdate({ toolCallId: "t1", status: "failed" })).chat).toEqual([]);
  });

  it("keeps tools in the order the agent reported them", () => {
    const { d } = prompting();
    d.agent(tool({ toolCallId: "t1", kind: "read", title: "a", status: "pending" }));
    d.agent(tool({ toolCallId: "t2", kind: "read", title: "b", status: "pending" }));
    d.agent(tool({ toolCallId: "t3", kind: "read", title: "c", status: "pending" }));
    const second = d.agent(toolUpdate({ toolCallId: "t2", status: "completed" }));
    expect(second.chat.map((m) => m.message.content[0].id ?? m.message.content[0].tool_use_id)).toEqual(["t1", "t2", "t2"]);
    expect(kinds(d.agent(chunk("next"))).slice(0, 2)).toEqual(["tool_use:Read", "stream:message_start"]);
  });

  it("gives an edit's result its structured patch", () => {
    const { d } = prompting();
    const lines = Array.from({ length: 20 }, (_, i) => `line ${i + 1}`);
    const changed = lines.map((l, i) => (i === 9 ? "LINE 10" : l));
    const diff = { type: "diff", path: "/w/f.txt", oldText: lines.join("\n"), newText: changed.join("\n") };
    const step = d.agent(tool({ toolCallId: "e", kind: "edit", status: "completed", content: [diff] }));
    expect(step.chat[0].message.content[0].input).toEqual({ file_path: "/w/f.txt", old_string: "line 10", new_string: "LINE 10" });
    expect(step.chat[1].message.content[0].content).toBe("Edited /w/f.txt (+1 −1)");
    expect(step.chat[1].tool_use_result).toEqual({
      filePath: "/w/f.txt",
      structuredPatch: [
        {
          oldStart: 7,
          oldLines: 7,
          newStart: 7,
          newLines: 7,
          lines: [" line 7", " line 8", " line 9", "-line 10", "+LINE 10", " line 11", " line 12", " line 13"],
        },
      ],
    });
  });

  it("asks the page for permission and answers with the option the page's answer picks", () => {
    const options = [
      { optionId: "yes", name: "Allow", kind: "allow_once" },
      { optionId: "always", name: "Always", kind: "allow_always" },
      { optionId: "no", name: "Reject", kind: "reject_once" },
    ];
    const cases: [Json, Json][] = [
      [{ behavior: "allow", updatedInput: {} }, { outcome: "selected", optionId: "yes" }],
      [{ behavior: "allow", updatedInput: {}, updatedPermissions: [{ type: "addRules" }] }, { outcome: "selected", optionId: "always" }],
      [{ behavior: "deny", message: "no" }, { outcome: "selected", optionId: "no" }],
      [{ behavior: "deny", message: "Stopped", interrupt: true }, { outcome: "cancelled" }],
    ];
    for (const [answer, outcome] of cases) {
      const { d } = prompting();
      const ask = d.agent({
        jsonrpc: "2.0",
        id: 9,
        method: "session/request_permission",
        params: { sessionId: "s1", toolCall: { toolCallId: "t", title: "Run ls", kind: "execute", rawInput: { command: ["ls", "-la"] } }, options },
      });
      expect(kinds(ask)).toEqual(["tool_use:Bash", "control_request"]);
      expect(ask.chat[1]).toMatchObject({
        request_id: "acp-perm-9",
        request: {
          subtype: "can_use_tool",
          tool_name: "Bash",
          input: { command: "ls -la" },
          tool_use_id: "t",
          agent_options: options,
          permission_suggestions: [{ type: "addRules", rules: [{ toolName: "Bash" }], behavior: "allow", destination: "session" }],
        },
      });
      expect(d.answerAsk("acp-perm-9", answer).agent).toEqual([{ jsonrpc: "2.0", id: 9, result: { outcome } }]);
    }
  });

  it("suppresses the always choice without an allow_always option and cancels asks the agent withdrew", () => {
    const { d } = prompting();
    const ask = d.agent({
      jsonrpc: "2.0",
      id: 4,
      method: "session/request_permission",
      params: { toolCall: { toolCallId: "t", title: "Fetch docs", kind: "other", name: "mcp_fetch" }, options: [{ optionId: "ok", kind: "allow_once" }] },
    });
    expect(ask.chat[1].request).toMatchObject({ tool_name: "mcp_fetch", display_name: "mcp_fetch", description: "Fetch docs", suppress_always_allow_rule: true });
    const withdrawn = d.agent({ jsonrpc: "2.0", method: "$/cancel_request", params: { requestId: 4 } });
    expect(withdrawn.agent).toEqual([{ jsonrpc: "2.0", id: 4, error: { code: -32800, message: "Request cancelled" } }]);
    expect(withdrawn.chat).toEqual([{ type: "control_cancel_request", request_id: "acp-perm-4", session_id: "s1" }]);
  });

  it("cancels open asks when the turn ends", () => {
    const { d, end } = prompting();
    d.agent({ jsonrpc: "2.0", id: 4, method: "session/request_permission", params: { toolCall: { toolCallId: "t", kind: "read" }, options: [] } });
    const done = end({ stopReason: "end_turn" });
    expect(done.agent).toEqual([{ jsonrpc: "2.0", id: 4, result: { outcome: { outcome: "cancelled" } } }]);
    expect(kinds(done)).toEqual(["control_cancel_request", "result:ok"]);
  });

  it("emits one TodoWrite per distinct plan", () => {
    const { d } = prompting();
    const plan = update({ sessionUpdate: "plan", entries: [{ content: " write tests ", status: "in_progress" }, { content: "" }, { content: "ship", status: "x" }] });
    const first = d.agent(plan);
    expect(first.chat[0].message.content[0]).toEqual({
      type: "tool_use",
      id: "acp-plan-1",
      name: "TodoWrite",
      input: {
        todos: [
          { content: "write tests", status: "in_progress", activeForm: "write tests" },
          { content: "ship", status: "pending", activeForm: "ship" },
        ],
      },
    });
    expect(first.chat[1].message.content[0].content).toBe("Plan updated");
    expect(d.agent(plan).chat).toEqual([]);
  });

  it("answers agent requests it doesn't know with method not found", () => {
    const { d } = ready();
    expect(d.agent({ jsonrpc: "2.0", id: 5, method: "fs/read_text_file", params: {} }).agent).toEqual([
      { jsonrpc: "2.0", id: 5, error: { code: -32601, message: "Method not found: fs/read_text_file" } },
    ]);
  });
});

describe("modes and models", () => {
  const buildPlan = { modes: { currentModeId: "build", availableModes: [{ id: "build", name: "Build" }, { id: "plan", name: "Plan" }] } };

  it("maps the page's modes onto the agent's and refuses ones it lacks", () => {
    const { d } = ready(buildPlan);
    expect(controlAnswer(d.control("cdw-2", { subtype: "set_permission_mode", mode: "default" }), "cdw-2")?.response).toEqual({});
    expect(controlAnswer(d.control("cdw-3", { subtype: "set_permission_mode", mode: "acceptEdits" }), "cdw-3")?.error).toBe(
      "Gemini CLI has no Accept edits mode",
    );
    const toPlan = d.control("cdw-4", { subtype: "set_permission_mode", mode: "plan" });
    const set = req(toPlan, "session/set_mode");
    expect(set.params).toEqual({ sessionId: "s1", modeId: "plan" });
    expect(toPlan.chat).toEqual([]);
    const done = d.agent(rpc(set.id, {}));
    expect(done.chat).toEqual([
      expect.objectContaining({ type: "control_response" }),
      { type: "system", subtype: "status", status: null, permissionMode: "plan", session_id: "s1" },
    ]);
    const failed = d.control("cdw-5", { subtype: "set_permission_mode", mode: "default" });
    const refused = d.agent(rpcError(req(failed, "session/set_mode").id, { message: "busy" }));
    expect(controlAnswer(refused, "cdw-5")?.error).toBe("Gemini CLI: busy");
  });

  it("uses config options when the agent has them and applies a mode wanted before the session", () => {
    const config = {
      configOptions: [
        { id: "mode-opt", category: "mode", type: "select", currentValue: "ask", options: [{ value: "ask", name: "Ask" }, { group: "x", options: [{ value: "auto_edit", name: "Auto edit" }] }] },
        { id: "model-opt", category: "model", currentValue: "m1", options: [{ value: "m1", title: "Model 1" }, { value: "m2" }] },
      ],
    };
    const { d, opened } = ready(config, INIT, { mode: "acceptEdits" });
    expect(req(opened, "session/set_config_option").params).toEqual({ sessionId: "s1", configId: "mode-opt", value: "auto_edit" });
    expect(opened.chat[0]).toMatchObject({ subtype: "init", permissionMode: "acceptEdits", model: "m1" });
    expect(controlAnswer(opened, "cdw-1")?.response.models).toEqual([
      { value: "m1", displayName: "Model 1" },
      { value: "m2", displayName: "m2" },
    ]);
    expect(controlAnswer(d.control("cdw-2", { subtype: "set_model", model: "m9" }), "cdw-2")?.error).toBe("Gemini CLI has no model “m9”");
    expect(req(d.control("cdw-3", { subtype: "set_model", model: "m2" }), "session/set_config_option").params.value).toBe("m2");
  });

  it("emits the mapped mode when the agent switches it itself", () => {
    const { d } = ready(buildPlan);
    expect(d.agent(update({ sessionUpdate: "current_mode_update", currentModeId: "plan" })).chat).toEqual([
      { type: "system", subtype: "status", status: null, permissionMode: "plan", session_id: "s1" },
    ]);
  });

  it("keeps the mode asked for before a session exists", () => {
    const d = acp();
    expect(controlAnswer(d.control("cdw-1", { subtype: "set_permission_mode", mode: "plan" }), "cdw-1")?.response).toEqual({});
    expect(d.control("cdw-2", { subtype: "set_model", model: "x" }).agent).toEqual([]);
  });
});

describe("session updates", () => {
  it("reads usage, notices and commands, and ignores other sessions", () => {
    const { d } = ready();
    expect(controlAnswer(d.control("cdw-2", { subtype: "get_context_usage" }), "cdw-2")?.error).toBe(
      "Gemini CLI doesn't support get_context_usage",
    );
    d.agent(update({ sessionUpdate: "usage_update", used: 1234, size: 10000 }));
    expect(controlAnswer(d.control("cdw-3", { subtype: "get_context_usage" }), "cdw-3")?.response).toEqual({
      percentage: 12.3,
      totalTokens: 1234,
      maxTokens: 10000,
    });
    const notices = [
      d.agent(update({ sessionUpdate: "notice", title: " Heads up ", description: "slow" })),
      d.agent(update({ sessionUpdate: "notice", title: "Broken", severity: "error" })),
      d.agent(update({ sessionUpdate: "notice", title: " " })),
    ];
    expect(notices.flatMap((s) => kinds(s))).toEqual(["user:<local-command-stdout>Heads up — slow</local-command-stdout>", "error:unknown"]);
    const commands = d.agent(
      update({ sessionUpdate: "available_commands_update", availableCommands: [{ name: "/review ", description: "Review", input: { hint: "file" } }, { name: "" }] }),
    );
    expect(commands.chat[0]).toMatchObject({
      subtype: "init",
      slash_commands: ["review"],
      commands: [{ name: "review", description: "Review", argumentHint: "file" }],
    });
    expect(d.agent(chunk("elsewhere", "agent_message_chunk")).chat).toHaveLength(1); // not live: shown at once
    expect(d.agent(update({ sessionUpdate: "agent_message_chunk", content: { type: "text", text: "x" } }, "other")).chat).toEqual([]);
  });

  it.each([["", "Gemini CLI doesn't support that"], ["rewind_files", "Gemini CLI doesn't support rewind_files"]])(
    "refuses the control request %j",
    (subtype, error) => {
      expect(controlAnswer(acp().control("cdw-1", { subtype }), "cdw-1")?.error).toBe(error);
    },
  );
});

describe("sign-in", () => {
  it("refuses before the agent started and when no method is usable here", () => {
    expect(controlAnswer(acp().control("cdw-1", { subtype: "claude_authenticate" }), "cdw-1")?.error).toBe(
      "Gemini CLI hasn't started yet.",
    );
    const { d } = ready({}, { protocolVersion: 1, authMethods: [{ id: "gemini-api-key", name: "Use API key" }, { id: "vertex-ai" }, { id: "x", type: "env_var" }] });
    expect(controlAnswer(d.control("cdw-2", { subtype: "claude_authenticate" }), "cdw-2")?.error).toBe(
      `Gemini CLI can't sign in from here. ${agentEntry("gemini").signIn}`,
    );
  });

  it("authenticates, reopens the session and answers the parked wait", () => {
    const d = acp();
    d.control("cdw-1", { subtype: "initialize" });
    const session = req(d.agent(rpc(1, INIT)), "session/new");
    d.agent(rpcError(session.id, { code: -32000, message: "auth required" }));
    const auth = d.control("cdw-2", { subtype: "claude_authenticate", loginWithClaudeAi: true });
    expect(req(auth, "authenticate").params).toEqual({ methodId: "oauth" });
    expect(controlAnswer(auth, "cdw-2")?.response).toEqual({ automaticUrl: "", manualUrl: "" });
    expect(controlAnswer(d.control("cdw-3", { subtype: "claude_authenticate" }), "cdw-3")?.response).toEqual({ automaticUrl: "", manualUrl: "" });
    expect(d.control("cdw-4", { subtype: "claude_oauth_wait_for_completion" }).chat).toEqual([]);
    const signedIn = d.agent(rpc(req(auth, "authenticate").id, {}));
    const reopened = d.agent(rpc(req(signedIn, "session/new").id, { sessionId: "s1" }));
    expect(controlAnswer(reopened, "cdw-4")?.response).toEqual({ account: {} });
  });

  it("refuses the wait when the sign-in failed", () => {
    const { d } = ready();
    const auth = d.control("cdw-2", { subtype: "claude_authenticate" });
    d.control("cdw-3", { subtype: "claude_oauth_wait_for_completion" });
    const failed = d.agent(rpcError(req(auth, "authenticate").id, { message: "denied" }));
    expect(controlAnswer(failed, "cdw-3")?.error).toBe("Gemini CLI sign-in failed: denied");
    expect(controlAnswer(d.control("cdw-4", { subtype: "claude_oauth_wait_for_completion" }), "cdw-4")?.response).toEqual({ account: {} });
  });
});
