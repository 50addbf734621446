import { describe, expect, it } from "vitest";
import { INITIAL_CHAT, type ChatMessage, type ChatModel, type NoticeItem } from "./model";
import { classifyUserText, merge, reduce, replay, resultErrorText, tokenCount } from "./reducer";

const NOW = 1_700_000_000_000;
const live = { now: NOW, history: false };

function run(msgs: ChatMessage[], from: ChatModel = INITIAL_CHAT, ctx = live): ChatModel {
  return msgs.reduce((m, msg) => reduce(m, msg, ctx), from);
}

const start = (id = "m1"): ChatMessage => ({ type: "stream_event", event: { type: "message_start", message: { id } } });
const blockStart = (type = "text"): ChatMessage => ({ type: "stream_event", event: { type: "content_block_start", content_block: { type } } });
const delta = (text: string): ChatMessage => ({ type: "stream_event", event: { type: "content_block_delta", delta: { type: "text_delta", text } } });
const assistant = (id: string, content: unknown[], extra: Record<string, unknown> = {}): ChatMessage => ({
  type: "assistant",
  message: { id, model: "m", content },
  parent_tool_use_id: null,
  ...extra,
});
const result = (extra: Record<string, unknown> = {}): ChatMessage => ({ type: "result", subtype: "success", is_error: false, duration_ms: 5, ...extra });
const send = (text: string, uuid = "uu"): ChatMessage => ({ type: "local/send", text, images: 0, uuid });
const texts = (m: ChatModel) => m.items.map((it) => ("text" in it ? `${it.kind}:${it.text}` : `${it.kind}:${it.id}`));
const lastNotice = (m: ChatModel) => m.items[m.items.length - 1] as NoticeItem;

describe("streaming", () => {
  it("streams text into one item and finalises it with the complete message", () => {
    const m = run([send("hi"), start(), blockStart(), delta("Hel"), delta("lo"), assistant("m1", [{ type: "text", text: "Hello!" }])]);
    expect(texts(m)).toEqual(["user:hi", "text:Hello!"]);
    expect(m.items[1]).toMatchObject({ id: "t2", streaming: false });
    expect(m.phase).toBe("working");
  });

  it.each([
    ["a complete message that was never streamed adds one item", [start(), assistant("m1", [{ type: "text", text: "whole" }])], ["text:whole"]],
    ["a blank complete message adds nothing", [assistant("m9", [{ type: "text", text: "  " }])], []],
    ["a delta with no open text item is dropped", [start(), delta("lost")], []],
    ["a delta of another kind is ignored", [start(), blockStart(), { type: "stream_event", event: { type: "content_block_delta", delta: { type: "input_json_delta", partial_json: "{" } } }], ["text:"]],
    ["sub-agent stream events are ignored", [start(), { type: "stream_event", parent_tool_use_id: "x", event: { type: "content_block_start", content_block: { type: "text" } } }], []],
    ["two tool_use blocks with one id add one item", [assistant("m1", [{ type: "tool_use", id: "tu1", name: "Bash", input: { command: "ls" } }]), assistant("m2", [{ type: "tool_use", id: "tu1", name: "Bash" }])], ["tool:tu1"]],
    ["a sub-agent tool is recorded without an item", [assistant("m1", [{ type: "tool_use", id: "tu2", name: "Read" }], { parent_tool_use_id: "tu1" })], []],
    [
      "the agent's placeholder after a stopped turn adds nothing",
      [{ type: "assistant", message: { id: "s1", model: "<synthetic>", content: [{ type: "text", text: "No response requested." }] }, parent_tool_use_id: null }],
      [],
    ],
    [
      "an API error the agent wrote itself still shows",
      [{ type: "assistant", isApiErrorMessage: true, message: { id: "s2", model: "<synthetic>", content: [{ type: "text", text: "API Error: 500" }] }, parent_tool_use_id: null }],
      ["text:API Error: 500"],
    ],
    [
      "one reply in two lines of one message id: its text and its tool call",
      [start("m1"), blockStart(), delta("Look"), assistant("m1", [{ type: "text", text: "Looking." }]), assistant("m1", [{ type: "tool_use", id: "tu3", name: "Bash", input: { command: "ls" } }])],
      ["text:Looking.", "tool:tu3"],
    ],
  ] as [string, ChatMessage[], string[]][])("%s", (_name, msgs, expected) => {
    expect(texts(run(msgs))).toEqual(expected);
  });

  it("records sub-agent tools with their parent", () => {
    const m = run([assistant("m1", [{ type: "tool_use", id: "tu2", name: "Read" }], { parent_tool_use_id: "tu1" })]);
    expect(m.tools.tu2).toEqual({ id: "tu2", name: "Read", input: {}, status: "running", parentId: "tu1" });
  });

  it("a duplicated delta is appended as the agent sent it, and out-of-order text is kept per message", () => {
    const m = run([start("a"), blockStart(), delta("x"), delta("x"), start("b"), blockStart(), delta("y"), assistant("a", [{ type: "text", text: "A" }])]);
    // Message a's open item gets its complete text even though b streamed meanwhile.
    expect(texts(m)).toEqual(["text:A", "text:y"]);
    expect(m.openText).toEqual({ a: [], b: ["t2"] });
  });

  it("a blank streamed item is removed when the turn ends, and tokens are counted", () => {
    const msgs: ChatMessage[] = [
      start(),
      blockStart("thinking"),
      { type: "stream_event", event: { type: "message_delta", usage: { output_tokens: 7 } } },
      { type: "stream_event", event: { type: "message_stop" } },
      blockStart(),
    ];
    const mid = run(msgs);
    expect(mid.turn).toMatchObject({ tokens: 7, msgTokens: 0, thinking: false });
    const end = reduce(mid, result({ total_cost_usd: 0.5 }), live);
    expect(end.items).toEqual([]);
    expect(end.lastTurn).toEqual({ durationMs: 5, costUsd: 0.5, tokens: 7 });
    expect(end.phase).toBe("ready");
  });

  it("returns the very same record for messages that change nothing", () => {
    const m = run([send("x")]);
    for (const msg of [{ type: "nope" }, { type: "system", subtype: "weird" }, { type: "control_response" }, { foo: 1 }, { type: "local/effort", effort: null }] as ChatMessage[]) {
      expect(reduce(m, msg, live)).toBe(m);
    }
  });
});

describe("tool results", () => {
  const call = assistant("m1", [{ type: "tool_use", id: "tu", name: "Bash", input: { command: "ls" } }]);
  it.each([
    ["text", "out", false, "done", "out"],
    ["blocks", [{ type: "text", text: "a" }, { type: "image", source: { type: "base64", media_type: "image/png", data: "QQ==" } }, { type: "document" }], false, "done", "a\n[document]"],
    ["error", "boom", true, "error", "boom"],
  ])("%s result", (_n, content, isError, status, output) => {
    const m = run([call, { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "tu", content, is_error: isError }] }, tool_use_result: { s: 1 } }]);
    expect(m.tools.tu).toMatchObject({ status, output, structured: { s: 1 } });
  });

  it("keeps pictures of a result as data URLs and drops results of unknown tools", () => {
    const m = run([
      call,
      { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "tu", content: [{ type: "image", source: { type: "base64", media_type: "image/png", data: "QQ==" } }] }] } },
      { type: "user", message: { content: [{ type: "tool_result", tool_use_id: "zz", content: "x" }] } },
    ]);
    expect(m.tools.tu.images).toEqual(["data:image/png;base64,QQ=="]);
    expect(m.tools.zz).toBeUndefined();
  });
});

describe("results and turns", () => {
  it.each([
    ["max turns", { subtype: "error_max_turns" }, "Stopped: reached the turn limit."],
    ["budget", { subtype: "error_max_budget_usd" }, "Stopped: reached the spending limit set for this chat."],
    ["execution", { subtype: "error_during_execution" }, "Claude stopped before it could answer — something went wrong on its side. Try sending again."],
    ["success flagged as error", { subtype: "success", is_error: true, result: " " }, "Claude couldn't answer — the request failed. Try sending again."],
    ["other subtype", { subtype: "odd" }, "Claude stopped (odd)."],
    ["errors list", { subtype: "odd", errors: ["  ", "[ede_diagnostic] x", "first", "second"] }, "first\nsecond"],
    ["result text", { subtype: "success", is_error: true, result: "API down" }, "API down"],
  ])("error result: %s", (_n, fields, text) => {
    expect(resultErrorText(fields)).toBe(text);
    const m = run([send("go"), result({ is_error: false, ...fields })]);
    expect(lastNotice(m)).toMatchObject({ kind: "notice", tone: "error", text });
  });

  it("does not show an error twice, nor after the user stopped the turn", () => {
    const twice = run([send("go"), { type: "local/notice", text: "boom", tone: "error" }, result({ subtype: "error_during_execution", errors: ["boom"] })]);
    expect(twice.items.filter((i) => i.kind === "notice")).toHaveLength(1);
    const stopped = run([send("go"), assistant("m", [{ type: "tool_use", id: "t", name: "Bash" }]), { type: "local/interrupting" }, result({ subtype: "error_during_execution" })]);
    expect(stopped.items.map((i) => i.kind)).toEqual(["user", "tool"]);
    expect(stopped.tools.t.status).toBe("stopped");
    expect(stopped.interrupting).toBe(false);
  });

  it.each([
    ["/clear", true],
    ["/reset now", true],
    ["/new", true],
    ["/clearance", false],
  ])("%s followed by a successful result resets the conversation: %s", (cmd, resets) => {
    const m = run([send("earlier"), result(), send(cmd as string), result()]);
    if (resets) {
      expect(texts(m)).toEqual(["notice:Conversation cleared — Claude starts fresh. The earlier one stays in the history."]);
      expect(m.tools).toEqual({});
    } else expect(m.items).toHaveLength(2);
  });

  it("queues messages sent during a turn until the agent takes them", () => {
    const m = run([send("a", "1"), send("b", "2")]);
    expect(m.items[1]).toMatchObject({ queued: true });
    const taken = reduce(reduce(m, result(), live), start("x"), live);
    expect(taken.items[1]).toMatchObject({ queued: false });
  });

  it("marks messages unsent and ends the turn when asked", () => {
    const m = run([send("a", "1"), { type: "local/unsent", uuids: ["1"], phase: "ready", notice: "Stopped before sending." }]);
    expect(m.items[0]).toMatchObject({ unsent: true, queued: false });
    expect(m.phase).toBe("ready");
    expect(m.turn).toBeNull();
    expect(lastNotice(m).text).toBe("Stopped before sending.");
    expect(reduce(m, { type: "local/unsent", uuids: ["none"] }, live)).toBe(m);
  });
});

describe("limits in the stream", () => {
  it("a rejected rate_limit_event sets the limit, an overage-covered one clears it", () => {
    const hit = run([send("x"), { type: "rate_limit_event", rate_limit_info: { status: "rejected", rateLimitType: "five_hour", resetsAt: 1_700_003_600 } }]);
    expect(hit.limit).toEqual({ window: "five_hour", resetsAt: 1_700_003_600, overage: null });
    const covered = reduce(hit, { type: "rate_limit_event", rate_limit_info: { status: "rejected", isUsingOverage: true } }, live);
    expect(covered.limit).toBeNull();
  });

  it("a turn that produced nothing under a limit ends with a limit notice", () => {
    const m = run([send("x"), { type: "rate_limit_event", rate_limit_info: { status: "rejected", rateLimitType: "seven_day" } }, result()]);
    expect(lastNotice(m)).toMatchObject({ text: "", limit: { window: "seven_day" } });
  });

  it("an assistant error naming a limit becomes a limit notice merged with the announced limit", () => {
    const m = run([
      send("x"),
      { type: "rate_limit_event", rate_limit_info: { status: "rejected", resetsAt: 1_700_003_600 } },
      assistant("e", [{ type: "text", text: "You've hit your session limit" }], { error: "rate_limit" }),
      result({ subtype: "success", is_error: true, result: "You've hit your session limit" }),
    ]);
    const notices = m.items.filter((i) => i.kind === "notice") as NoticeItem[];
    expect(notices).toHaveLength(1);
    expect(notices[0].limit).toMatchObject({ window: "five_hour", resetsAt: 1_700_003_600 });
  });

  it("an authentication error sets authRequired instead of a notice", () => {
    const m = run([send("x"), assistant("e", [{ type: "text", text: "Please log in" }], { error: "authentication_failed" }), result({ subtype: "success", is_error: true, result: "Please log in" })]);
    expect(m.authRequired).toBe(true);
    expect(m.items.map((i) => i.kind)).toEqual(["user"]);
  });
});

describe("system messages", () => {
  it("init fills the record and ends the start", () => {
    const m = run([{ type: "local/starting" }, { type: "system", subtype: "init", session_id: "s1", model: "opus", permissionMode: "plan", cwd: "/w", effort: "weird" }]);
    expect(m).toMatchObject({ phase: "ready", sessionId: "s1", model: "opus", permissionMode: "plan", cwd: "/w", effort: null });
  });

  it("status changes the mode and starts a turn; api_retry is read defensively", () => {
    const m = run([{ type: "system", subtype: "status", status: "requesting", permissionMode: "acceptEdits" }, { type: "system", subtype: "api_retry", attempt: "x", max_retries: 0, error: 5 }]);
    expect(m.phase).toBe("working");
    expect(m.permissionMode).toBe("acceptEdits");
    expect(m.apiRetry).toEqual({ attempt: 1, max: null, error: null });
  });

  it.each([
    [{ compact_metadata: { pre_tokens: 1_250_000, post_tokens: 12_400 } }, false, "Earlier conversation was compacted — 1.3M → 12k tokens"],
    [{ compactMetadata: { preTokens: 999 } }, false, "Earlier conversation was compacted — was 999 tokens"],
    [{}, true, "Summarized while idle, before the cache expired"],
  ])("compaction notice %#", (fields, idle, text) => {
    const from = idle ? reduce(INITIAL_CHAT, { type: "local/summarizing", idle: true }, live) : INITIAL_CHAT;
    const m = reduce(from, { type: "system", subtype: "compact_boundary", ...fields }, live);
    expect(lastNotice(m).text).toBe(text);
    expect(m.idleSummary).toBe(false);
  });

  it("a later informational message marks the compaction idle in place", () => {
    const m = run([{ type: "system", subtype: "compact_boundary", compact_metadata: { pre_tokens: 5000, post_tokens: 100 } }, { type: "system", subtype: "informational", content: "Compacted while idle" }]);
    expect(m.items).toHaveLength(1);
    expect(lastNotice(m).text).toBe("Summarized while idle — 5k → 100 tokens, before the cache expired");
  });

  it("tracks background tasks and announces a finished one once", () => {
    const m = run([
      { type: "system", subtype: "task_started", task_id: "k", description: "build", is_backgrounded: true },
      { type: "system", subtype: "task_progress", task_id: "k", last_tool_name: "Bash", usage: { duration_ms: 1000, tool_uses: 1 } },
      { type: "system", subtype: "task_progress", task_id: "k", last_tool_name: "Bash", usage: { duration_ms: 1000, tool_uses: 1 } },
      { type: "system", subtype: "task_notification", task_id: "k", status: "completed", summary: "Built it" },
      { type: "system", subtype: "task_notification", task_id: "k", status: "completed", summary: "Built it" },
    ]);
    expect(m.tasks.k).toMatchObject({ status: "completed", progress: "Using Bash", notified: true, endedAt: NOW });
    expect(m.tasks.k.steps).toHaveLength(1);
    expect(m.bgTasks).toEqual([]);
    expect(texts(m)).toEqual(["notice:Built it"]);
  });
});

// The real agent's runtime on a crash (Claude Code 2.1 on Bun 1.5, killed with SIGSEGV), as it
// ends its standard error.
const BUN_CRASH = `============================================================
Bun v1.5.0 (6a65ecb61) Linux x64
Elapsed: 6000ms | User: 367ms | Sys: 89ms
RSS: 0.14 GB | Peak: 0.15 GB | Commit: 43.78 MB | Faults: 0 | Machine: 25.27 GB

panic(main thread): Segmentation fault at address 0x5BE
oh no: Bun has crashed. This indicates a bug in Bun, not your code.

To send a redacted crash report to Bun's team,
please file a GitHub issue using the link below:

 https://bun.report/1.5.0/la16a65ecbmggggwBugogCssv8xDkgq8xDq4h8xDym+xuDq2kotD65tl2DiuintDw01mtDA2A87C
Registers: rax=0xfffffffffffffffc rbx=0x400 rcx=0x38f1ec7 rdx=0x400 rsi=address..130 rdi=0x3 rip=0x38f1ec7
Code at rip: 8d 48 26 83 f9 25 77 1e 48 83 f9 22 0f 84 dd 01

`;

describe("permission requests and local actions", () => {
  it("keeps can_use_tool requests once, and drops them on cancel or answer", () => {
    const ask = { type: "control_request", request_id: "r1", request: { subtype: "can_use_tool", tool_name: "Bash", input: {} } };
    const m = run([ask, ask, { type: "control_request", request_id: "r2", request: { subtype: "mcp_message" } }]);
    expect(m.asks).toEqual([{ subtype: "can_use_tool", tool_name: "Bash", input: {}, requestId: "r1" }]);
    expect(reduce(m, { type: "control_cancel_request", request_id: "r1" }, live).asks).toEqual([]);
    expect(reduce(m, { type: "local/answered", requestId: "r1" }, live).asks).toEqual([]);
  });

  it.each([
    [1, null, "a\n\nb\nc\nd\n", undefined, "Claude exited (code 1): b\nc\nd"],
    [null, null, "", undefined, "Claude exited."],
    [null, null, "", "Gemini CLI", "Gemini CLI exited."],
    [null, "SIGKILL", "", undefined, "Claude exited (signal SIGKILL)."],
    [null, "SIGSEGV", "fatal: bad pointer\n", undefined, "Claude exited (signal SIGSEGV): fatal: bad pointer"],
    [null, "SIGSEGV", BUN_CRASH, undefined, "Claude exited (signal SIGSEGV): panic(main thread): Segmentation fault at address 0x5BE"],
    [1, null, "warning: panic(x) is not a fault line\nError: boom\n", undefined, "Claude exited (code 1): warning: panic(x) is not a fault line\nError: boom"],
    // Its supervisor killed: the reason, not the signal Caldrow's own end of the tree gave it.
    [null, "SIGKILL", "", undefined, "Claude's supervisor ended, so Caldrow ended Claude and everything it started.", true],
    [0, null, "bye\n", "Codex", "Codex's supervisor ended, so Caldrow ended Codex and everything it started.", true],
  ])("an unexpected exit with code %s, signal %s", (code, signal, stderr, agent, text, supervisor?: boolean) => {
    const m = run([send("a", "1"), send("b", "2"), assistant("m", [{ type: "tool_use", id: "t", name: "X" }]), { type: "local/exit", code, signal, stderr, expected: false, agent, supervisor }]);
    expect(m.phase).toBe("exited");
    expect(m.error).toBe(text);
    expect(lastNotice(m).text).toBe(text);
    expect(m.items[1]).toMatchObject({ unsent: true, queued: false });
    expect(m.tools.t.status).toBe("stopped");
  });

  it("a start error carries its kind and a restart clears it", () => {
    const m = run([{ type: "local/error", message: "gone", kind: "missing-folder" }]);
    expect(m).toMatchObject({ phase: "exited", error: "gone", errorKind: "missing-folder" });
    expect(reduce(m, { type: "local/starting" }, live)).toMatchObject({ phase: "starting", error: null, errorKind: null });
  });
});

describe("history replay and merge", () => {
  const lines = [
    JSON.stringify({ type: "user", message: { content: "hello" }, uuid: "u-1" }),
    "not json",
    JSON.stringify({ type: "user", message: { content: "<command-name>/review</command-name><command-args>all</command-args>" } }),
    JSON.stringify({ type: "assistant", message: { id: "a", model: "m", content: [{ type: "text", text: "hi" }, { type: "tool_use", id: "tx", name: "Bash" }], usage: { input_tokens: 10 } }, timestamp: "2026-01-01T00:00:00Z" }),
    JSON.stringify({ type: "result", subtype: "error_max_turns" }),
    JSON.stringify({ type: "user", message: { content: "<local-command-caveat>x</local-command-caveat>" } }),
  ];

  it("shows prompts and commands, never result errors, and ends with no running tool", () => {
    const m = replay(lines);
    expect(texts(m)).toEqual(["user:hello", "user:/review all", "text:hi", "tool:tx"]);
    expect(m.items[0]).toMatchObject({ uuid: "u-1" });
    expect(m.tools.tx.status).toBe("stopped");
    expect(m.cache).toEqual({ tokens: 10, ttl: null, lastAt: Date.parse("2026-01-01T00:00:00Z") });
  });

  it("leaves a replayed record untouched by what is reduced onto it later", () => {
    const m = replay(lines);
    const before = { items: [...m.items], tools: { ...m.tools } };
    const next = run([send("again"), start(), assistant("b", [{ type: "text", text: "more" }, { type: "tool_use", id: "ty", name: "Bash" }])], m);
    expect(next.items.length).toBe(before.items.length + 3);
    expect(m.items).toEqual(before.items);
    expect(m.tools).toEqual(before.tools);
  });

  it("renumbers the live items behind the replayed ones", () => {
    const earlier = { ...replay(lines), seq: 7 };
    const later = run([send("x"), start(), blockStart(), assistant("z", [{ type: "tool_use", id: "tool9", name: "B" }])]);
    expect(later.items.map((i) => i.id)).toEqual(["u1", "t2", "tool9"]);
    const merged = merge(earlier, later);
    expect(merged.items.slice(-3).map((i) => i.id)).toEqual(["u8", "t9", "tool9"]);
    expect(merged.openText).toEqual({ m1: ["t9"] });
    expect(merged.seq).toBe(9);
    expect(merge(INITIAL_CHAT, later)).toBe(later);
  });
});

describe("texts", () => {
  it.each([
    ["", { kind: "skip" }],
    ["[Request interrupted by user]", { kind: "interrupted" }],
    ["<task-notification><task-id>k1</task-id><status>done</status><result>r</result></task-notification>", { kind: "task", text: "Background task done", taskId: "k1", result: "r" }],
    ["<command-name>/model</command-name><command-args></command-args>", { kind: "command", text: "/model" }],
    ["<command-name>cost</command-name>", { kind: "command", text: "/cost" }],
    ["<local-command-stdout> ok </local-command-stdout>", { kind: "stdout", text: "ok" }],
    ["<system-reminder>x", { kind: "skip" }],
    [" plain ", { kind: "prompt", text: "plain" }],
  ])("classifies %j", (text, expected) => {
    expect(classifyUserText(text)).toMatchObject(expected);
  });

  it.each([
    [999, "999"],
    [12_400, "12k"],
    [999_500, "1M"],
    [1_250_000, "1.3M"],
    [12_600_000, "13M"],
  ])("token count %d", (n, text) => expect(tokenCount(n)).toBe(text));
});
