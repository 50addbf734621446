import { describe, expect, it } from "vitest";
import type { AdapterOptions, Json } from "../adapterKit";
import { AdapterDriver, controlAnswer, kinds, type Step } from "../adapterTesting";
import { CodexAdapter, NOT_SIGNED_IN } from "./codexAdapter";

type Driver = AdapterDriver<CodexAdapter>;

function codex(opts: Partial<AdapterOptions> = {}): Driver {
  return new AdapterDriver(
    new CodexAdapter({ cwd: "/w", resume: null, model: null, mode: null, clientVersion: "0.3.13", ...opts }),
  );
}

function req(step: Step, method: string): Json {
  const r = step.agent.find((m) => m.method === method);
  if (!r) throw new Error(`no ${method} in ${JSON.stringify(step.agent)}`);
  return r;
}

const ACCOUNT = { account: { type: "chatgpt", email: "me@example.com" }, requiresOpenaiAuth: true };
const MODELS = { data: [{ id: "gpt-5", model: "gpt-5", displayName: "GPT-5", description: "Smart", isDefault: true }] };

/** Initialize answered, signed in, one model. */
function initialized(opts: Partial<AdapterOptions> = {}, account: Json = ACCOUNT): { d: Driver; answer: Step } {
  const d = codex(opts);
  const first = d.control("cdw-1", { subtype: "initialize" });
  const init = req(first, "initialize");
  const next = d.agent({ id: init.id, result: { userAgent: "codex/1" } });
  d.agent({ id: req(next, "account/read").id, result: account });
  const answer = d.agent({ id: req(next, "model/list").id, result: MODELS });
  return { d, answer };
}

/** A thread "th-1" is ready and the first message's turn "turn-1" runs. */
function running(opts: Partial<AdapterOptions> = {}): { d: Driver; turnStart: Json } {
  const { d } = initialized(opts);
  const thread = req(d.user("hi"), "thread/start");
  const turnStart = req(d.agent({ id: thread.id, result: { thread: { id: "th-1" }, model: "gpt-5" } }), "turn/start");
  d.agent({ id: turnStart.id, result: { turn: { id: "turn-1" } } });
  d.agent({ method: "turn/started", params: { threadId: "th-1", turn: { id: "turn-1" } } });
  return { d, turnStart };
}

const note = (method: string, params: Json = {}) => ({ method, params: { threadId: "th-1", ...params } });

describe("start-up", () => {
  it("holds requests until initialize is answered, then sends initialized and them in order", () => {
    const d = codex();
    const first = d.control("cdw-1", { subtype: "initialize" });
    expect(first.agent).toEqual([
      {
        id: 1,
        method: "initialize",
        params: { clientInfo: { name: "caldrow", title: "Caldrow", version: "0.3.13" }, capabilities: null },
      },
    ]);
    const next = d.agent({ id: 1, result: {} });
    expect(next.agent).toEqual([
      { method: "initialized" },
      { id: 2, method: "account/read", params: { refreshToken: false } },
      { id: 3, method: "model/list", params: {} },
    ]);
  });

  it("answers the page's initialize with the account and visible models after every page", () => {
    const d = codex();
    d.control("cdw-1", { subtype: "initialize" });
    d.control("cdw-2", { subtype: "initialize" }); // waits for the same collection
    d.agent({ id: 1, result: {} });
    expect(d.agent({ id: 2, result: ACCOUNT }).chat).toEqual([]);
    const page2 = d.agent({ id: 3, result: { data: [{ id: "o3", hidden: true }], nextCursor: "c2" } });
    expect(page2.agent).toEqual([{ id: 4, method: "model/list", params: { cursor: "c2" } }]);
    const done = d.agent({ id: 4, result: MODELS });
    const expected = {
      commands: [],
      models: [
        { value: "default", displayName: "Default (GPT-5)", description: "Smart" },
        { value: "gpt-5", displayName: "GPT-5", description: "Smart" },
      ],
      account: { email: "me@example.com", tokenSource: "chatgpt" },
    };
    expect(controlAnswer(done, "cdw-1")).toEqual({ subtype: "success", request_id: "cdw-1", response: expected });
    expect(controlAnswer(done, "cdw-2")?.response).toEqual(expected);
  });

  it.each([
    [{ account: { type: "apiKey" } }, { apiKeySource: "codex" }],
    [{ account: { type: "azure" } }, { apiProvider: "azure" }],
    [{ account: null, requiresOpenaiAuth: false }, { apiProvider: "custom" }],
    [{ account: null, requiresOpenaiAuth: true }, { tokenSource: "none" }],
  ])("reads the account %j as %j", (account, expected) => {
    const { answer } = initialized({}, account);
    expect(controlAnswer(answer, "cdw-1")?.response.account).toEqual(expected);
  });

  it("makes a failed initialize final: waiting and later requests fail with its sentence", () => {
    const d = codex();
    d.control("cdw-1", { subtype: "initialize" });
    const failed = d.agent({ id: 1, error: { code: -1, message: "bad flag" } });
    expect(controlAnswer(failed, "cdw-1")).toMatchObject({ subtype: "error", error: "Codex didn't start: bad flag" });
    const sent = d.user("hello");
    expect(sent.agent).toEqual([]);
    expect(sent.chat).toEqual([
      expect.objectContaining({
        type: "result",
        is_error: true,
        errors: ["Codex couldn't start the conversation: Codex didn't start: bad flag"],
      }),
    ]);
    const later = d.control("cdw-2", { subtype: "initialize" });
    expect(controlAnswer(later, "cdw-2")?.response).toEqual({ commands: [], models: [] });
  });
});

describe("threads and turns", () => {
  it("queues a message sent while Codex starts and sends it with the first turn", () => {
    const d = codex({ mode: "plan", model: "gpt-5-mini" });
    const init = req(d.user("look", "uuid-1"), "initialize");
    const thread = req(d.agent({ id: init.id, result: {} }), "thread/start");
    expect(thread.params).toEqual({ approvalPolicy: "on-request", sandbox: "read-only", cwd: "/w", model: "gpt-5-mini" });
    const started = d.agent({ id: thread.id, result: { thread: { id: "th-1", cwd: "/w/sub" }, model: "gpt-5-mini" } });
    expect(started.chat[0]).toEqual({
      type: "system",
      subtype: "init",
      session_id: "th-1",
      cwd: "/w/sub",
      model: "gpt-5-mini",
      permissionMode: "plan",
      slash_commands: [],
    });
    expect(req(started, "turn/start").params).toEqual({
      threadId: "th-1",
      input: [{ type: "text", text: "look", text_elements: [] }],
      clientUserMessageId: "uuid-1",
    });
  });

  it("turns pictures into data URLs and leaves blank text and empty messages out", () => {
    const { d } = initialized();
    expect(d.page({ type: "user", message: { role: "user", content: "   " } }).agent).toEqual([]);
    const content = [
      { type: "image", source: { type: "base64", media_type: "image/png", data: "AAA" } },
      { type: "text", text: " " },
    ];
    const thread = req(d.page({ type: "user", uuid: "p", message: { role: "user", content } }), "thread/start");
    const turn = req(d.agent({ id: thread.id, result: { thread: { id: "th-1" } } }), "turn/start");
    expect(turn.params.input).toEqual([{ type: "image", url: "data:image/png;base64,AAA" }]);
  });

  it("streams an agent message and ends the turn with its text and token sums", () => {
    const { d } = running();
    const msg = { type: "agentMessage", id: "m1", text: "" };
    const steps = [
      d.agent(note("item/started", { item: msg })),
      d.agent(note("item/agentMessage/delta", { itemId: "m1", delta: "Hel" })),
      d.agent(note("item/agentMessage/delta", { itemId: "m1", delta: "lo" })),
      d.agent(
        note("thread/tokenUsage/updated", {
          tokenUsage: {
            total: { inputTokens: 100, cachedInputTokens: 40, outputTokens: 7, totalTokens: 107 },
            last: { inputTokens: 100, cachedInputTokens: 40, outputTokens: 7, totalTokens: 107 },
            modelContextWindow: 1000,
          },
        }),
      ),
      d.agent(note("item/completed", { item: { ...msg, text: "Hello" } })),
      d.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed", durationMs: 1200 } })),
    ];
    const all: Step = { agent: [], chat: steps.flatMap((s) => s.chat) };
    expect(kinds(all)).toEqual([
      "stream:message_start",
      "stream:content_block_start",
      "stream:content_block_delta",
      "stream:content_block_delta",
      "stream:message_delta",
      "stream:message_stop",
      "stream:content_block_stop",
      "assistant:Hello",
      "result:ok",
    ]);
    expect(all.chat.at(-1)).toEqual({
      type: "result",
      subtype: "success",
      is_error: false,
      result: "Hello",
      terminal_reason: "completed",
      num_turns: 1,
      duration_ms: 1200,
      usage: { input_tokens: 60, output_tokens: 7, cache_read_input_tokens: 40, cache_creation_input_tokens: 0 },
      session_id: "th-1",
    });
    const ctx = d.control("cdw-9", { subtype: "get_context_usage" });
    expect(controlAnswer(ctx, "cdw-9")?.response).toEqual({ totalTokens: 107, maxTokens: 1000, percentage: 11 });
  });

  it("sums tokens and reports errors per turn", () => {
    const { d } = running();
    const usage = (output: number) =>
      note("thread/tokenUsage/updated", {
        tokenUsage: {
          total: { inputTokens: 10 * output, cachedInputTokens: 0, outputTokens: output, totalTokens: 11 * output },
          last: { inputTokens: 10, cachedInputTokens: 0, outputTokens: 1, totalTokens: 11 },
        },
      });
    d.agent(usage(3));
    d.agent(note("error", { error: { message: "flaky" } }));
    const first = d.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed" } }));
    expect(first.chat[0].usage.output_tokens).toBe(1); // the first report counts its `last`
    const next = req(d.user("again"), "turn/start");
    d.agent({ id: next.id, result: { turn: { id: "turn-2" } } });
    d.agent(note("turn/started", { turn: { id: "turn-2" } }));
    d.agent(usage(5));
    expect(kinds(d.agent(note("error", { error: { message: "flaky" } })))).toEqual(["error:unknown"]);
    const second = d.agent(note("turn/completed", { turn: { id: "turn-2", status: "completed" } }));
    expect(second.chat[0]).toMatchObject({ result: "", usage: { output_tokens: 2, input_tokens: 20 } });
  });

  it("tolerates notifications out of order and ignores other threads, unknown answers and non-JSON", () => {
    const { d } = initialized();
    const thread = req(d.user("hi"), "thread/start");
    const turn = req(d.agent({ id: thread.id, result: { thread: { id: "th-1" } } }), "turn/start");
    // turn/started before the turn/start answer: "requesting" once.
    expect(kinds(d.agent(note("turn/started", { turn: { id: "turn-1" } })))).toEqual(["system:status:requesting"]);
    expect(d.agent({ id: turn.id, result: { turn: { id: "turn-1" } } }).chat).toEqual([]);
    // a delta before its item/started opens the message itself
    expect(kinds(d.agent(note("item/agentMessage/delta", { itemId: "m1", delta: "x" })))).toEqual([
      "stream:message_start",
      "stream:content_block_start",
      "stream:content_block_delta",
    ]);
    expect(d.agent({ method: "item/agentMessage/delta", params: { threadId: "other", itemId: "m2", delta: "y" } }).chat).toEqual([]);
    expect(d.agent({ id: 99, result: {} }).chat).toEqual([]);
    expect(d.agent("not json").chat).toEqual([]);
    expect(d.agent("[1,2]").chat).toEqual([]);
  });

  it("ignores a turn/start answer that comes after its turn completed", () => {
    const { d } = initialized();
    const thread = req(d.user("hi"), "thread/start");
    const turn = req(d.agent({ id: thread.id, result: { thread: { id: "th-1" } } }), "turn/start");
    d.agent(note("turn/started", { turn: { id: "turn-1" } }));
    expect(kinds(d.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed" } })))).toEqual(["result:ok"]);
    expect(d.agent({ id: turn.id, result: { turn: { id: "turn-1" } } }).chat).toEqual([]);
    // The next message starts a new turn rather than steering a finished one.
    expect(req(d.user("next"), "turn/start")).toBeTruthy();
  });

  it("follows account/updated: signed out asks the account before the next message", () => {
    const { d } = running();
    d.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed" } }));
    d.agent({ method: "account/updated", params: { authMode: null } });
    expect(req(d.user("x"), "account/read")).toBeTruthy();
    const again = running().d;
    again.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed" } }));
    again.agent({ method: "account/updated", params: { authMode: "chatgpt" } });
    expect(req(again.user("x"), "turn/start")).toBeTruthy();
  });

  it("steers two messages sent during a running turn in one turn/steer", () => {
    const { d } = running();
    const first = d.user("a", "ua");
    expect(req(first, "turn/steer").params).toEqual({
      threadId: "th-1",
      expectedTurnId: "turn-1",
      input: [{ type: "text", text: "a", text_elements: [] }],
      clientUserMessageId: "ua",
    });
    const steer = req(first, "turn/steer");
    expect(d.user("b", "ub").agent).toEqual([]); // one steer in flight
    expect(d.user("c", "uc").agent).toEqual([]);
    const answered = d.agent({ id: steer.id, result: {} });
    expect(kinds(answered)).toEqual(["system:status:requesting"]);
    expect(req(answered, "turn/steer").params.input.map((i: Json) => i.text)).toEqual(["b", "c"]);
  });

  it("puts a failed steer back and sends it as the next turn", () => {
    const { d } = running();
    const steer = req(d.user("a"), "turn/steer");
    expect(d.agent({ id: steer.id, error: { message: "no" } }).agent).toEqual([]);
    expect(d.user("b").agent).toEqual([]); // steering stopped for this turn
    const done = d.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed" } }));
    expect(req(done, "turn/start").params.input.map((i: Json) => i.text)).toEqual(["a", "b"]);
  });

  it("sends a changed policy and model with the next turn only, and resends them after a failed turn/start", () => {
    const { d } = running();
    d.agent(note("turn/completed", { turn: { id: "turn-1", status: "completed" } }));
    d.control("cdw-2", { subtype: "set_permission_mode", mode: "bypassPermissions" });
    d.control("cdw-3", { subtype: "set_model", model: "gpt-5-codex" });
    const turn = req(d.user("x"), "turn/start");
    expect(turn.params).toMatchObject({
      approvalPolicy: "never",
      sandboxPolicy: { type: "dangerFullAccess" },
      model: "gpt-5-codex",
    });
    const failed = d.agent({ id: turn.id, error: { message: "model not allowed" } });
    expect(failed.chat).toEqual([expect.objectContaining({ type: "result", errors: ["model not allowed"] })]);
    const again = req(d.user("y"), "turn/start");
    expect(again.params).toMatchObject({ approvalPolicy: "never", model: "gpt-5-codex" });
  });

  it.each([
    ["unknown", "Codex has no unknown mode."],
    ["dontAsk", "Codex has no dontAsk mode."],
  ])("refuses the mode %s", (mode, error) => {
    const d = codex();
    expect(controlAnswer(d.control("cdw-1", { subtype: "set_permission_mode", mode }), "cdw-1")?.error).toBe(error);
  });

  it.each([
    ["", "Codex doesn't support that request."],
    ["rewind_files", "Codex doesn't support rewind_files."],
    ["get_context_usage", "Codex hasn't reported its context use yet."],
  ])("refuses the control request %j", (subtype, error) => {
    const d = codex();
    expect(controlAnswer(d.control("cdw-1", { subtype }), "cdw-1")).toMatchObject({ subtype: "error", error });
  });
});

describe("resuming", () => {
  it("starts the thread after initialize and replays its turns marked as replay", () => {
    const d = codex({ resume: "th-old" });
    const init = req(d.control("cdw-1", { subtype: "initialize" }), "initialize");
    const next = d.agent({ id: init.id, result: {} });
    d.agent({ id: req(next, "account/read").id, result: ACCOUNT });
    const answered = d.agent({ id: req(next, "model/list").id, result: MODELS });
    const resume = req(answered, "thread/resume");
    expect(resume.params).toMatchObject({ threadId: "th-old", cwd: "/w" });
    const turns = [
      {
        id: "t1",
        items: [
          { type: "userMessage", id: "i1", content: [{ type: "text", text: "earlier question" }] },
          { type: "agentMessage", id: "i2", text: "earlier answer" },
          { type: "commandExecution", id: "i3", command: "ls", aggregatedOutput: "a\n", exitCode: 0, status: "completed" },
        ],
      },
    ];
    const replay = d.agent({ id: resume.id, result: { thread: { id: "th-old", turns } } });
    const replayed = replay.chat.filter((m) => m.isReplay);
    expect(replayed.filter((m) => m.type === "user" || m.type === "assistant").map((m) => m.message.content)).toEqual([
      "earlier question",
      [{ type: "text", text: "earlier answer" }],
      [{ type: "tool_use", id: "i3", name: "Bash", input: { command: "ls" } }],
      [{ type: "tool_result", tool_use_id: "i3", content: "a\n", is_error: false }],
    ]);
    expect(replay.chat[0]).toMatchObject({ subtype: "init", session_id: "th-old" });
    expect(replay.chat[0].isReplay).toBeUndefined();
    // Live output after the replay is not marked.
    const live = d.user("now");
    expect(live.chat.every((m) => !m.isReplay)).toBe(true);
  });

  it("reads the turns of a resumed thread page by page when the agent leaves them out, before sending anything", () => {
    const d = codex({ resume: "th-old" });
    const init = req(d.control("cdw-1", { subtype: "initialize" }), "initialize");
    const next = d.agent({ id: init.id, result: {} });
    d.agent({ id: req(next, "account/read").id, result: ACCOUNT });
    const resume = req(d.agent({ id: req(next, "model/list").id, result: MODELS }), "thread/resume");
    expect(resume.params).toMatchObject({ threadId: "th-old", excludeTurns: true });
    const turn = (n: number) => ({ id: `t${n}`, items: [{ type: "userMessage", id: `u${n}`, content: [{ type: "text", text: `question ${n}` }] }] });
    const started = d.agent({ id: resume.id, result: { thread: { id: "th-old", turns: [] } } });
    const first = req(started, "thread/turns/list");
    expect(first.params).toEqual({ threadId: "th-old" });
    // A message typed meanwhile waits for the earlier turns.
    expect(d.user("new question").agent.some((m) => m.method === "turn/start")).toBe(false);
    const second = req(d.agent({ id: first.id, result: { data: [turn(1), turn(2)], nextCursor: "c2" } }), "thread/turns/list");
    expect(second.params).toEqual({ threadId: "th-old", cursor: "c2" });
    const done = d.agent({ id: second.id, result: { data: [turn(3)], nextCursor: null } });
    expect(done.chat.filter((m) => m.isReplay && m.type === "user").map((m) => m.message.content)).toEqual(["question 1", "question 2", "question 3"]);
    expect(req(done, "turn/start")).toBeTruthy();
  });

  it("starts a new thread and says so when the earlier one can't be continued", () => {
    const d = codex({ resume: "th-gone" });
    const init = req(d.user("hi"), "initialize");
    const resume = req(d.agent({ id: init.id, result: {} }), "thread/resume");
    const failed = d.agent({ id: resume.id, error: { message: "no such thread" } });
    expect(failed.chat[0]).toMatchObject({
      type: "assistant",
      error: "unknown",
      message: {
        id: "codex-error-1",
        model: "<synthetic>",
        content: [{ type: "text", text: "Couldn't continue the earlier Codex conversation (no such thread) — this is a new one." }],
      },
    });
    expect(req(failed, "thread/start").params.threadId).toBeUndefined();
  });

  it("drops the queue with a sentence when the thread can't start", () => {
    const { d } = initialized();
    const thread = req(d.user("hi"), "thread/start");
    const failed = d.agent({ id: thread.id, result: { thread: {} } });
    expect(failed.chat).toEqual([
      expect.objectContaining({
        errors: ["Codex couldn't start the conversation: Codex didn't say which conversation it started."],
      }),
    ]);
    expect(d.agent({ id: 999, result: {} }).agent).toEqual([]);
  });
});

describe("interrupting", () => {
  it("sends turn/interrupt for a running turn and ends with the interrupted echo", () => {
    const { d } = running();
    const step = d.control("cdw-5", { subtype: "interrupt" });
    expect(req(step, "turn/interrupt").params).toEqual({ threadId: "th-1", turnId: "turn-1" });
    expect(controlAnswer(step, "cdw-5")?.response).toEqual({});
    const done = d.agent(note("turn/completed", { turn: { id: "turn-1", status: "interrupted" } }));
    expect(kinds(done)).toEqual(["user:[Request interrupted by user]", "result:error"]);
    expect(done.chat[1]).toMatchObject({ errors: ["Stopped"], terminal_reason: "interrupted" });
  });

  it("waits for turn/started when the turn is still starting", () => {
    const { d } = initialized();
    const thread = req(d.user("hi"), "thread/start");
    d.agent({ id: thread.id, result: { thread: { id: "th-1" } } });
    expect(d.control("cdw-5", { subtype: "interrupt" }).agent).toEqual([]);
    const started = d.agent(note("turn/started", { turn: { id: "turn-1" } }));
    expect(req(started, "turn/interrupt").params.turnId).toBe("turn-1");
  });

  it("retries on the next turn/started when turn/interrupt fails", () => {
    const { d } = running();
    const ask = req(d.control("cdw-5", { subtype: "interrupt" }), "turn/interrupt");
    d.agent({ id: ask.id, error: { message: "busy" } });
    expect(req(d.agent(note("turn/started", { turn: { id: "turn-1" } })), "turn/interrupt")).toBeTruthy();
  });

  it("drops a queued message when stop comes before the first turn", () => {
    const d = codex();
    d.user("hi");
    const stop = d.control("cdw-5", { subtype: "interrupt" });
    expect(kinds(stop)).toEqual(["user:[Request interrupted by user]", "result:error", "control_response"]);
    expect(stop.chat[1]).toMatchObject({ errors: ["Stopped before Codex started."], terminal_reason: "interrupted" });
  });
});

describe("approvals", () => {
  const commandAsk = (command: string) =>
    ({ id: 40, method: "item/commandExecution/requestApproval", params: { threadId: "th-1", itemId: "c1", command, reason: "to test" } });

  it("shows the command's tool use, then asks the page with a rule suggestion", () => {
    const { d } = running();
    const step = d.agent(commandAsk("npm install"));
    expect(kinds(step)).toEqual(["tool_use:Bash", "control_request"]);
    expect(step.chat[1]).toEqual({
      type: "control_request",
      request_id: "codex-ask-1",
      request: {
        subtype: "can_use_tool",
        tool_name: "Bash",
        tool_use_id: "c1",
        input: { command: "npm install", description: "to test" },
        permission_suggestions: [
          { type: "addRules", rules: [{ toolName: "Bash", ruleContent: "npm install" }], behavior: "allow", destination: "session" },
        ],
      },
      session_id: "th-1",
    });
  });

  it("cuts a long command in its rule to 47 characters and an ellipsis", () => {
    const { d } = running();
    const command = "x".repeat(100);
    const ask = d.agent(commandAsk(command)).chat[1];
    expect(ask.request.permission_suggestions[0].rules[0].ruleContent).toBe("x".repeat(47) + "…");
  });

  it.each([
    [{ behavior: "allow", updatedInput: {} }, "accept", "approved"],
    [{ behavior: "allow", updatedInput: {}, updatedPermissions: [{ type: "addRules" }] }, "acceptForSession", "approved_for_session"],
    [{ behavior: "deny", message: "no" }, "decline", "denied"],
    [{ behavior: "deny", message: "Stopped by the user.", interrupt: true }, "cancel", "abort"],
  ])("answers %j with %s (older form %s)", (response, decision, older) => {
    const { d } = running();
    d.agent(commandAsk("ls"));
    expect(d.answerAsk("codex-ask-1", response).agent).toEqual([{ id: 40, result: { decision } }]);
    d.agent({ id: 41, method: "execCommandApproval", params: { callId: "c2", command: ["git", "push"] } });
    expect(d.answerAsk("codex-ask-2", response).agent).toEqual([{ id: 41, result: { decision: older } }]);
  });

  it("marks a declined command's tool declined and takes an error answer as a decline", () => {
    const { d } = running();
    d.agent(commandAsk("rm -rf /"));
    const step = d.page({ type: "control_response", response: { subtype: "error", request_id: "codex-ask-1", error: "x" } });
    expect(step.agent).toEqual([{ id: 40, result: { decision: "decline" } }]);
    expect(step.chat).toEqual([
      expect.objectContaining({
        message: { role: "user", content: [{ type: "tool_result", tool_use_id: "c1", content: "The user declined this.", is_error: true }] },
      }),
    ]);
  });

  it("accepts file changes without a card in acceptEdits and asks in default", () => {
    const { d } = running({ mode: "acceptEdits" });
    const ask = { id: 50, method: "item/fileChange/requestApproval", params: { threadId: "th-1", itemId: "f1" } };
    const auto = d.agent(ask);
    expect(auto.agent).toEqual([{ id: 50, result: { decision: "accept" } }]);
    expect(auto.chat).toEqual([]);

    const other = running().d;
    other.agent(
      note("item/started", {
        item: {
          type: "fileChange",
          id: "f1",
          changes: [
            { path: "/w/a.ts", kind: { type: "update" }, diff: "@@ -1 +1 @@\n-a\n+b\n" },
            { path: "/w/docs/b.md", kind: "add", diff: "new\n" },
          ],
        },
      }),
    );
    const card = other.agent({ ...ask, params: { ...ask.params, reason: "refactor", grantRoot: "/w" } });
    expect(card.chat[0].request).toEqual({
      subtype: "can_use_tool",
      tool_name: "Edit",
      input: { file_path: "/w/a.ts", edits: [{ old_string: "a", new_string: "b" }] },
      tool_use_id: "f1",
      decision_reason: "refactor · Wants to write under /w for the rest of this session · Also changes b.md",
      permission_suggestions: [{ type: "setMode", mode: "acceptEdits", destination: "session" }],
    });
    const allowed = other.answerAsk("codex-ask-1", {
      behavior: "allow",
      updatedPermissions: [{ type: "setMode", mode: "acceptEdits", destination: "session" }],
    });
    expect(allowed.agent).toEqual([{ id: 50, result: { decision: "acceptForSession" } }]);
    expect(allowed.chat).toEqual([
      { type: "system", subtype: "status", status: null, permissionMode: "acceptEdits", session_id: "th-1" },
    ]);
  });

  it("cancels asks Codex resolved itself and refuses requests it doesn't know", () => {
    const { d } = running();
    d.agent(commandAsk("ls"));
    expect(d.agent({ method: "serverRequest/resolved", params: { requestId: 40 } }).chat).toEqual([
      { type: "control_cancel_request", request_id: "codex-ask-1", session_id: "th-1" },
    ]);
    expect(d.agent({ id: 7, method: "item/tool/requestUserInput", params: {} }).agent).toEqual([
      { id: 7, error: { code: -32601, message: "Caldrow doesn't handle item/tool/requestUserInput" } },
    ]);
  });
});

describe("items", () => {
  function complete(item: Json, before: Json[] = []): Step {
    const { d } = running();
    for (const n of before) d.agent(n);
    const started = d.agent(note("item/started", { item }));
    const completed = d.agent(note("item/completed", { item }));
    return { agent: [], chat: [...started.chat, ...completed.chat] };
  }

  it.each([
    [[{ type: "read", path: "/w/a" }], "Read", { file_path: "/w/a", command: "cat a" }],
    [[{ type: "listFiles" }], "LS", { path: ".", command: "cat a" }],
    [[{ type: "search", query: "foo", path: "src" }], "Grep", { pattern: "foo", path: "src", command: "cat a" }],
    [[{ type: "read", path: "/w/a" }, { type: "read", path: "/w/b" }], "Bash", { command: "cat a" }],
  ])("maps command actions %j to %s", (commandActions, name, input) => {
    const { d } = running();
    const step = d.agent(note("item/started", { item: { type: "commandExecution", id: "c", command: "cat a", commandActions } }));
    expect(step.chat[0].message.content).toEqual([{ type: "tool_use", id: "c", name, input }]);
  });

  it("cuts long command output and reports a failing exit code", () => {
    const big = "0123456789".repeat(7000);
    const step = complete({ type: "commandExecution", id: "c", command: "make", status: "failed", exitCode: 2 }, [
      note("item/commandExecution/outputDelta", { itemId: "c", delta: big }),
    ]);
    const result = step.chat[1].message.content[0];
    expect(result.is_error).toBe(true);
    expect(result.content.startsWith("… (earlier output cut)\n")).toBe(true);
    expect(result.content.endsWith(big.slice(-100) + "\nExit code 2")).toBe(true);
    expect(result.content.length).toBe("… (earlier output cut)\n".length + 30_000 + "\nExit code 2".length);
  });

  it.each([
    [{ status: "declined" }, "The user declined this command.", true],
    [{ status: "completed", exitCode: 1 }, "Exit code 1", true],
    [{ status: "completed", exitCode: 0, aggregatedOutput: "ok" }, "ok", false],
  ])("gives the command result of %j", (fields, content, isError) => {
    const step = complete({ type: "commandExecution", id: "c", command: "x", ...fields });
    expect(step.chat[1].message.content[0]).toMatchObject({ content, is_error: isError });
  });

  it("shows each file change as a tool with its result and structured patch", () => {
    const changes = [
      { path: "/w/new.txt", kind: "add", diff: "one\ntwo\n" },
      { path: "/w/old.txt", kind: "delete", diff: "gone\n" },
      { path: "/w/a.ts", kind: { type: "update", move_path: "/w/b.ts" }, diff: "@@ -3,2 +3,2 @@\n ctx\n-x\n+y\n" },
    ];
    const { d } = running();
    const start = d.agent(note("item/started", { item: { type: "fileChange", id: "f", changes } }));
    expect(start.chat[0].message.content).toEqual([
      { type: "tool_use", id: "f", name: "Write", input: { file_path: "/w/new.txt", content: "one\ntwo" } },
      { type: "tool_use", id: "f#1", name: "Edit", input: { file_path: "/w/old.txt", old_string: "gone", new_string: "" } },
      {
        type: "tool_use",
        id: "f#2",
        name: "Edit",
        input: { file_path: "/w/a.ts", edits: [{ old_string: "x", new_string: "y" }], move_path: "/w/b.ts" },
      },
    ]);
    const done = d.agent(note("item/completed", { item: { type: "fileChange", id: "f", changes, status: "completed" } }));
    expect(done.chat.map((m) => [m.message.content[0].content, m.tool_use_result])).toEqual([
      ["Created /w/new.txt", { type: "create", filePath: "/w/new.txt", content: "one\ntwo" }],
      [
        "Deleted /w/old.txt",
        { type: "update", filePath: "/w/old.txt", structuredPatch: [{ oldStart: 1, oldLines: 1, newStart: 0, newLines: 0, lines: ["-gone"] }] },
      ],
      [
        "Updated /w/a.ts (moved to /w/b.ts)",
        { type: "update", filePath: "/w/a.ts", structuredPatch: [{ oldStart: 3, oldLines: 2, newStart: 3, newLines: 2, lines: [" ctx", "-x", "+y"] }] },
      ],
    ]);
  });

  it.each([
    [
      { type: "mcpToolCall", id: "m", server: "docs", tool: "find", arguments: null, status: "completed", result: { content: [{ type: "text", text: "hit" }, { type: "image", data: "QQ" }] } },
      "mcp__docs__find",
      {},
      [{ type: "text", text: "hit" }, { type: "image", source: { type: "base64", media_type: "image/png", data: "QQ" } }],
      false,
    ],
    [
      { type: "mcpToolCall", id: "m", arguments: 5, error: { message: "" }, status: "failed" },
      "mcp__mcp__tool",
      { arguments: 5 },
      "The tool call failed.",
      true,
    ],
    [
      { type: "dynamicToolCall", id: "m", namespace: "ns", tool: "t", arguments: { a: 1 }, success: false, contentItems: [{ type: "inputText", text: "no" }] },
      "ns__t",
      { a: 1 },
      [{ type: "text", text: "no" }],
      true,
    ],
    [
      { type: "webSearch", id: "m", query: "q", action: { type: "openPage", url: "https://x.test" } },
      "WebFetch",
      { url: "https://x.test" },
      "",
      false,
    ],
    [{ type: "webSearch", id: "m", action: { type: "search", queries: ["a", "b"] } }, "WebSearch", { query: "a, b" }, "", false],
    [{ type: "imageGeneration", id: "m", revisedPrompt: "cat", savedPath: "/tmp/c.png" }, "ImageGeneration", { prompt: "cat" }, "Saved to /tmp/c.png", false],
  ])("maps %j", (item, name, input, content, isError) => {
    const step = complete(item);
    const uses = step.chat.find((m) => m.type === "assistant")!.message.content[0];
    expect(uses).toMatchObject({ name, input });
    const result = step.chat.find((m) => m.type === "user")!.message.content[0];
    expect(result).toMatchObject({ content, is_error: isError });
  });

  it("emits one TodoWrite per distinct plan and a compact boundary for compaction", () => {
    const { d } = running();
    const plan = note("turn/plan/updated", { plan: [{ step: "read", status: "completed" }, { step: "write", status: "inProgress" }, { step: " " }] });
    const first = d.agent(plan);
    expect(first.chat[0].message.content[0]).toEqual({
      type: "tool_use",
      id: "codex-plan-1",
      name: "TodoWrite",
      input: {
        todos: [
          { content: "read", status: "completed", activeForm: "read" },
          { content: "write", status: "in_progress", activeForm: "write" },
        ],
      },
    });
    expect(first.chat[1].message.content[0].content).toBe("Plan updated.");
    expect(d.agent(plan).chat).toEqual([]);
    const compact = d.agent(note("item/completed", { item: { type: "contextCompaction", id: "x" } }));
    expect(compact.chat).toEqual([{ type: "system", subtype: "compact_boundary", session_id: "th-1" }]);
  });

  it("opens a thinking block for reasoning and closes it on completion without its text", () => {
    const { d } = running();
    const open = d.agent(note("item/reasoning/summaryTextDelta", { itemId: "r", delta: "secret" }));
    expect(open.chat.map((m) => m.event)).toEqual([
      { type: "message_start", message: { id: "r" } },
      { type: "content_block_start", index: 0, content_block: { type: "thinking", thinking: "" } },
    ]);
    expect(JSON.stringify(open.chat)).not.toContain("secret");
    // An agent message after reasoning restarts its own message.
    const msg = d.agent(note("item/started", { item: { type: "agentMessage", id: "m" } }));
    expect(kinds(msg)).toEqual(["stream:message_start", "stream:content_block_start"]);
    expect(kinds(d.agent(note("item/completed", { item: { type: "reasoning", id: "r" } })))).toEqual(["stream:content_block_stop"]);
  });
});

describe("errors", () => {
  it("reports retries with the attempt and maximum found in the text", () => {
    const { d } = running();
    const step = d.agent(
      note("error", {
        willRetry: true,
        error: { message: "Reconnecting… 2/5", codexErrorInfo: { responseStreamDisconnected: { httpStatusCode: 502 } } },
      }),
    );
    expect(step.chat).toEqual([
      { type: "system", subtype: "api_retry", attempt: 2, max_retries: 5, error_status: 502, error: "server_error", session_id: "th-1" },
    ]);
  });

  it("marks the user signed out on an unauthorized error and checks the account before the next message", () => {
    const { d } = running();
    const err = d.agent(note("error", { error: { message: "401 Unauthorized", codexErrorInfo: "unauthorized" } }));
    expect(kinds(err)).toEqual(["error:authentication_failed"]);
    const done = d.agent(note("turn/completed", { turn: { id: "turn-1", status: "failed" } }));
    expect(kinds(done)).toEqual(["result:error"]); // reported once per turn
    expect(done.chat[0]).toMatchObject({ errors: ["401 Unauthorized"], terminal_reason: "api_error" });
    const check = req(d.user("again"), "account/read");
    const out = d.agent({ id: check.id, result: { account: null, requiresOpenaiAuth: true } });
    expect(kinds(out)).toEqual(["error:authentication_failed", "result:error"]);
    expect(out.chat[1]).toMatchObject({ subtype: "success", is_error: true, result: NOT_SIGNED_IN });
  });

  it("reports a usage limit with the known rejected window", () => {
    const { d } = running();
    d.agent({
      method: "account/rateLimits/updated",
      params: { rateLimits: { primary: { usedPercent: 100, windowDurationMins: 300, resetsAt: 1_800_000_000_123 } } },
    });
    const step = d.agent(
      note("turn/completed", {
        turn: { id: "turn-1", status: "failed", error: { message: "You've hit your limit", codexErrorInfo: "usageLimitExceeded" } },
      }),
    );
    expect(step.chat[0]).toMatchObject({
      type: "assistant",
      error: "rate_limit",
      api_error: "usage_limit_reached",
      api_error_params: { rate_limit_info: { status: "rejected", rateLimitType: "five_hour", resetsAt: 1_800_000_000 } },
    });
    expect(step.chat[1]).toMatchObject({ errors: ["You've hit your limit"], api_error: "usage_limit_reached" });
  });

  it("says the turn failed when Codex gave no error", () => {
    const { d } = running();
    const step = d.agent(note("turn/completed", { turn: { id: "turn-1", status: "failed" } }));
    expect(step.chat[0].errors).toEqual(["Codex stopped — the turn failed."]);
  });
});

describe("rate limits and usage", () => {
  it("merges limit updates into rate-limit events", () => {
    const { d } = running();
    const first = d.agent({
      method: "account/rateLimits/updated",
      params: {
        rateLimits: {
          primary: { usedPercent: 40, windowDurationMins: 300, resetsAt: 1_800_000_000 },
          secondary: { usedPercent: 10 },
          planType: "plus",
        },
      },
    });
    expect(first.chat[0]).toEqual({
      type: "rate_limit_event",
      rate_limit_info: {
        unifiedWindows: { five_hour: { utilization: 0.4, resetsAt: 1_800_000_000 }, seven_day: { utilization: 0.1 } },
        status: "allowed",
      },
      session_id: "th-1",
    });
    const next = d.agent({
      method: "account/rateLimits/updated",
      params: { rateLimits: { secondary: { usedPercent: 20, windowDurationMins: 10080 }, rateLimitReachedType: "x" } },
    });
    expect(next.chat[0].rate_limit_info).toMatchObject({
      unifiedWindows: { five_hour: { utilization: 0.4 }, seven_day: { utilization: 0.2 } },
      status: "rejected",
    });
  });

  it("answers get_usage from Codex's rate limits, in milliseconds or seconds", () => {
    const { d } = running();
    const ask = req(d.control("cdw-7", { subtype: "get_usage" }), "account/rateLimits/read");
    expect(ask.params).toBeUndefined();
    const step = d.agent({
      id: ask.id,
      result: {
        rateLimits: {
          primary: { usedPercent: 12.5, windowDurationMins: 300, resetsAt: 1_700_000_000_499 },
          secondary: { usedPercent: 3, windowDurationMins: 10080, resetsAt: 1_700_000_000 },
          planType: "pro",
        },
      },
    });
    expect(controlAnswer(step, "cdw-7")?.response).toEqual({
      subscription_type: "pro",
      rate_limits_available: true,
      rate_limits: {
        five_hour: { utilization: 12.5, resets_at: "2023-11-14T22:13:20.000Z" },
        seven_day: { utilization: 3, resets_at: "2023-11-14T22:13:20.000Z" },
      },
    });
    const failed = d.control("cdw-8", { subtype: "get_usage" });
    const f = d.agent({ id: req(failed, "account/rateLimits/read").id, error: { message: "x" } });
    expect(controlAnswer(f, "cdw-8")?.error).toBe("Codex didn't report its rate limits.");
  });

  it("answers get_usage at once for an API-key account", () => {
    const { d } = initialized({}, { account: { type: "apiKey" } });
    const step = d.control("cdw-7", { subtype: "get_usage" });
    expect(step.agent).toEqual([]);
    expect(controlAnswer(step, "cdw-7")?.response).toEqual({
      subscription_type: null,
      rate_limits_available: false,
      rate_limits: null,
    });
  });
});

describe("sign-in", () => {
  it("refuses an API key login", () => {
    const d = codex();
    const step = d.control("cdw-1", { subtype: "claude_authenticate", loginWithClaudeAi: false });
    expect(controlAnswer(step, "cdw-1")?.error).toMatch(/^Codex signs in with a ChatGPT account here/);
  });

  it("opens the login page and answers the parked wait once the login completes", () => {
    const { d } = initialized({}, { account: null, requiresOpenaiAuth: true });
    const start = req(d.control("cdw-2", { subtype: "claude_authenticate", loginWithClaudeAi: true }), "account/login/start");
    expect(start.params).toEqual({ type: "chatgpt" });
    const urls = d.agent({ id: start.id, result: { loginId: "L1", authUrl: "https://auth.test/x" } });
    expect(controlAnswer(urls, "cdw-2")?.response).toEqual({ automaticUrl: "https://auth.test/x", manualUrl: "https://auth.test/x" });
    expect(d.control("cdw-3", { subtype: "claude_oauth_wait_for_completion" }).chat).toEqual([]);
    expect(d.agent({ method: "account/login/completed", params: { loginId: "other", success: true } }).agent).toEqual([]);
    const read = req(d.agent({ method: "account/login/completed", params: { loginId: "L1", success: true } }), "account/read");
    const done = d.agent({ id: read.id, result: ACCOUNT });
    expect(controlAnswer(done, "cdw-3")?.response).toEqual({ account: { email: "me@example.com" } });
    // Signed in now: a message goes straight to a thread.
    expect(req(d.user("hi"), "thread/start")).toBeTruthy();
  });

  it("keeps an outcome that arrives before the wait", () => {
    const { d } = initialized();
    const start = req(d.control("cdw-2", { subtype: "claude_authenticate" }), "account/login/start");
    d.agent({ id: start.id, result: { loginId: "L1", authUrl: "https://auth.test/x" } });
    d.agent({ method: "account/login/completed", params: { loginId: "L1", success: false } });
    const wait = d.control("cdw-3", { subtype: "claude_oauth_wait_for_completion" });
    expect(controlAnswer(wait, "cdw-3")?.error).toBe("The login didn't finish.");
    const noPage = d.control("cdw-4", { subtype: "claude_authenticate" });
    const refused = d.agent({ id: req(noPage, "account/login/start").id, result: {} });
    expect(controlAnswer(refused, "cdw-4")?.error).toBe("Codex didn't give a login page.");
  });
});
