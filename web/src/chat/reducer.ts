// The chat reducer: folds one stream-JSON message or one local action into a chat record. It is pure
// and returns the very same record when nothing changed, so subscribers can compare by identity.
import { hitFromInfo, hitFromMessage, mergeHits } from "./limits";
import {
  ACTIVE_TASK_STATUSES,
  INITIAL_CHAT,
  isEffortLevel,
  newTask,
  type BackgroundTask,
  type CacheClock,
  type ChatItem,
  type ChatMessage,
  type ChatModel,
  type LimitHit,
  type LocalAction,
  type NoticeItem,
  type NoticeTone,
  type PendingAsk,
  type ReduceContext,
  type TaskStep,
  type ToolCall,
  type ToolStatus,
  type UserItem,
} from "./model";
import { isRecord, parseRecord } from "./protocol";

type Obj = Record<string, unknown>;

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);
const obj = (v: unknown): Obj => (isRecord(v) ? v : {});
const isBlank = (s: string) => s.trim() === "";

// ---- Small record helpers.

// A replay folds thousands of lines whose in-between records nobody sees; copying the item list and
// the tool map for every line made it quadratic. While a replay runs, the arrays and maps it created
// itself are grown in place: they belong to no record outside the replay.
let replayOwned: WeakSet<object> | null = null;

function own<T extends object>(value: T): T {
  replayOwned?.add(value);
  return value;
}

function withItem(m: ChatModel, item: ChatItem): ChatModel {
  const seq = item.kind === "tool" ? m.seq : m.seq + 1;
  if (replayOwned?.has(m.items)) {
    m.items.push(item);
    return { ...m, seq };
  }
  return { ...m, items: own([...m.items, item]), seq };
}

function withTool(m: ChatModel, call: ToolCall): ChatModel {
  // "__proto__" assigned would set the map's prototype instead of adding a tool.
  if (replayOwned?.has(m.tools) && call.id !== "__proto__") {
    m.tools[call.id] = call;
    return { ...m };
  }
  return { ...m, tools: own({ ...m.tools, [call.id]: call }) };
}

function nextId(m: ChatModel, prefix: "u" | "t" | "n"): string {
  return `${prefix}${m.seq + 1}`;
}

function addNotice(m: ChatModel, text: string, tone: NoticeTone, extra: Partial<NoticeItem> = {}): ChatModel {
  return withItem(m, { kind: "notice", id: nextId(m, "n"), text, tone, ...extra });
}

function addLimitNotice(m: ChatModel, text: string, limit: LimitHit): ChatModel {
  return addNotice(m, text, "error", { limit });
}

function mapItems(m: ChatModel, f: (item: ChatItem) => ChatItem): ChatModel {
  let changed = false;
  const items = m.items.map((it) => {
    const next = f(it);
    if (next !== it) changed = true;
    return next;
  });
  return changed ? { ...m, items } : m;
}

/** The index where the running (or last) turn began. */
export function turnStartIndex(m: ChatModel): number {
  if (m.turn) return m.turn.from;
  for (let i = m.items.length - 1; i >= 0; i--) if (m.items[i].kind === "user") return i + 1;
  return m.items.length;
}

function unqueue(m: ChatModel): ChatModel {
  return mapItems(m, (it) => (it.kind === "user" && it.queued ? { ...it, queued: false } : it));
}

function startTurn(m: ChatModel, now: number, takeQueued: boolean): ChatModel {
  let next = m;
  if (!m.turn) {
    next = {
      ...m,
      phase: "working",
      turn: { startedAt: now, tokens: 0, msgTokens: 0, thinking: false, from: m.items.length },
      limit: null,
    };
  }
  return takeQueued ? unqueue(next) : next;
}

function closeOpenText(m: ChatModel): ChatModel {
  const open = new Set(Object.values(m.openText).flat());
  if (open.size === 0 && m.streamMsgId === null && Object.keys(m.openText).length === 0) return m;
  const items: ChatItem[] = [];
  for (const it of m.items) {
    if (it.kind === "text" && open.has(it.id)) {
      if (isBlank(it.text)) continue;
      items.push(it.streaming ? { ...it, streaming: false } : it);
    } else items.push(it);
  }
  return { ...m, items, openText: {}, streamMsgId: null };
}

function stopTools(m: ChatModel, status: ToolStatus): ChatModel {
  let tools: Record<string, ToolCall> | null = null;
  for (const [id, t] of Object.entries(m.tools)) {
    if (t.status !== "running") continue;
    tools ??= { ...m.tools };
    tools[id] = { ...t, status };
  }
  return tools ? { ...m, tools } : m;
}

function clearTasks(m: ChatModel): ChatModel {
  return Object.keys(m.tasks).length || m.bgTasks.length ? { ...m, tasks: {}, bgTasks: [] } : m;
}

// ---- Token counts and the compaction notice.

/** 1.3M, 12k, 999. */
export function tokenCount(n: number): string {
  if (n >= 999_500) {
    const millions = n / 1_000_000;
    return millions < 10 ? `${(Math.round(millions * 10) / 10).toFixed(1).replace(/\.0$/, "")}M` : `${Math.round(millions)}M`;
  }
  if (n >= 1_000) return `${Math.round(n / 1_000)}k`;
  return String(Math.round(n));
}

function compactText(pre: number | null, post: number | null, idle: boolean): string {
  const counts =
    pre != null && post != null ? `${tokenCount(pre)} → ${tokenCount(post)} tokens` : pre != null ? `was ${tokenCount(pre)} tokens` : "";
  if (idle) return counts ? `Summarized while idle — ${counts}, before the cache expired` : "Summarized while idle, before the cache expired";
  return counts ? `Earlier conversation was compacted — ${counts}` : "Earlier conversation was compacted";
}

function compactNotice(m: ChatModel, pre: number | null, post: number | null, idle: boolean): ChatModel {
  const last = m.items[m.items.length - 1];
  if (last && last.kind === "notice" && last.compact) {
    const c = last.compact;
    const next = { pre: pre ?? c.pre, post: post ?? c.post, idle: c.idle || idle };
    if (next.pre === c.pre && next.post === c.post && next.idle === c.idle) return m;
    const items = m.items.slice(0, -1);
    items.push({ ...last, compact: next, text: compactText(next.pre, next.post, next.idle) });
    return { ...m, items };
  }
  return addNotice(m, compactText(pre, post, idle), "info", { compact: { pre, post, idle } });
}

const tokenField = (v: unknown): number | null => {
  const n = num(v);
  return n != null && n >= 0 ? n : null;
};

// ---- Prompt-cache clock.

export function advanceCache(clock: CacheClock, usage: unknown, at: number): CacheClock {
  const u = obj(usage);
  const part = (k: string) => {
    const n = num(u[k]);
    return n != null && n > 0 ? n : 0;
  };
  const size = part("input_tokens") + part("cache_read_input_tokens") + part("cache_creation_input_tokens") + part("output_tokens");
  if (size === 0) return clock;
  const creation = obj(u.cache_creation);
  const ttl =
    (num(creation.ephemeral_1h_input_tokens) ?? 0) > 0 ? "1h" : (num(creation.ephemeral_5m_input_tokens) ?? 0) > 0 ? "5m" : clock.ttl;
  return { tokens: size, ttl, lastAt: Number.isFinite(at) ? at : clock.lastAt };
}

// ---- Texts.

export type UserTextKind = "skip" | "interrupted" | "task" | "command" | "stdout" | "prompt";

export interface ClassifiedText {
  kind: UserTextKind;
  text: string;
  taskId?: string;
  result?: string;
}

const between = (s: string, tag: string): string | null => {
  const open = s.indexOf(`<${tag}>`);
  if (open < 0) return null;
  const close = s.indexOf(`</${tag}>`, open);
  return close < 0 ? null : s.slice(open + tag.length + 2, close);
};

export function classifyUserText(raw: string): ClassifiedText {
  const t = raw.trim();
  if (!t) return { kind: "skip", text: "" };
  if (t.startsWith("[Request interrupted by user")) return { kind: "interrupted", text: t };
  if (t.startsWith("<task-notification>")) {
    const summary = between(t, "summary");
    const status = between(t, "status");
    const text = summary != null ? summary.trim() : status != null ? `Background task ${status}` : "";
    const out: ClassifiedText = { kind: "task", text };
    const taskId = between(t, "task-id");
    if (taskId != null) out.taskId = taskId;
    const open = t.indexOf("<result>");
    const close = t.lastIndexOf("</result>");
    if (open >= 0 && close > open) out.result = t.slice(open + 8, close);
    return out;
  }
  if (t.includes("<command-name>")) {
    const name = (between(t, "command-name") ?? "").trim();
    const args = (between(t, "command-args") ?? "").trim();
    const slash = name.startsWith("/") ? name : `/${name}`;
    return { kind: "command", text: args ? `${slash} ${args}` : slash };
  }
  if (t.includes("<local-command-stdout>")) return { kind: "stdout", text: (between(t, "local-command-stdout") ?? "").trim() };
  if (t.startsWith("<local-command-caveat>") || t.startsWith("<system-reminder>")) return { kind: "skip", text: "" };
  return { kind: "prompt", text: t };
}

const SUBTYPE_ERRORS: Record<string, string> = {
  error_max_turns: "Stopped: reached the turn limit.",
  error_max_budget_usd: "Stopped: reached the spending limit set for this chat.",
  error_during_execution: "Claude stopped before it could answer — something went wrong on its side. Try sending again.",
  success: "Claude couldn't answer — the request failed. Try sending again.",
};

/** What a failed `result` says to the user. */
export function resultErrorText(msg: Obj): string {
  const errors = Array.isArray(msg.errors)
    ? msg.errors.filter((e): e is string => typeof e === "string" && !isBlank(e) && !e.startsWith("[ede_diagnostic]"))
    : [];
  if (errors.length) return errors.join("\n");
  const result = str(msg.result);
  if (msg.is_error === true && result && !isBlank(result)) return result;
  const subtype = str(msg.subtype) ?? "";
  return SUBTYPE_ERRORS[subtype] ?? `Claude stopped (${subtype}).`;
}

const RESET_COMMAND = /^\/(clear|reset|new)(\s|$)/;

// ---- Inbound messages.

function onResult(m: ChatModel, msg: Obj, ctx: ReduceContext): ChatModel {
  if (ctx.history) return m;
  const T = m.turn ? m.turn.tokens + m.turn.msgTokens : 0;
  const S = turnStartIndex(m);
  const L = m.limit;
  const failed = msg.subtype !== "success" || msg.is_error === true;
  const wasInterrupting = m.interrupting;
  let next = closeOpenText(stopTools(m, failed || wasInterrupting ? "stopped" : "done"));
  const sessionId = str(msg.session_id);
  const usageTokens = num(obj(msg.usage).output_tokens) ?? 0;
  next = {
    ...next,
    phase: "ready",
    turn: null,
    asks: [],
    apiRetry: null,
    limit: null,
    idleSummary: false,
    authRequired: failed ? m.authRequired : false,
    lastTurn: { durationMs: num(msg.duration_ms) ?? 0, costUsd: num(msg.total_cost_usd), tokens: T || usageTokens },
    sessionId: sessionId ?? next.sessionId,
    interrupting: false,
    interruptedAt: null,
  };
  if (wasInterrupting) return next;
  const since = next.items.slice(Math.min(S, next.items.length));
  if (failed) {
    if (next.authRequired || since.some((it) => it.kind === "notice" && it.limit)) return next;
    const text = resultErrorText(msg);
    let hit = hitFromMessage(msg, text, ctx.now);
    if (msg.api_error_status === 429 || msg.terminal_reason === "api_error" || msg.subtype === "success") hit = mergeHits(hit, L);
    const last = next.items[next.items.length - 1];
    if (last && "text" in last && last.text.trim() === text.trim()) return next;
    return hit ? addLimitNotice(next, text, hit) : addNotice(next, text, "error");
  }
  const before = m.items[S - 1];
  if (before && before.kind === "user" && RESET_COMMAND.test(before.text.trim())) {
    return {
      ...next,
      items: [{ kind: "notice", id: `n${next.seq + 1}`, text: "Conversation cleared — Claude starts fresh. The earlier one stays in the history.", tone: "info" }],
      seq: next.seq + 1,
      tools: {},
      openText: {},
      streamMsgId: null,
      contextPct: null,
      lastTurn: null,
      cache: INITIAL_CHAT.cache,
      idleSummary: false,
    };
  }
  const producedNothing = since.every((it) => it.kind === "user" || (it.kind === "text" && isBlank(it.text)));
  return L && producedNothing ? addLimitNotice(next, "", L) : next;
}

function onStreamEvent(m: ChatModel, msg: Obj, ctx: ReduceContext): ChatModel {
  if (msg.parent_tool_use_id != null) return m;
  const ev = obj(msg.event);
  switch (ev.type) {
    case "message_start": {
      const next = startTurn(m, ctx.now, true);
      const id = str(obj(ev.message).id);
      return { ...next, streamMsgId: id, apiRetry: null, turn: next.turn ? { ...next.turn, msgTokens: 0 } : next.turn };
    }
    case "content_block_start": {
      const type = obj(ev.content_block).type;
      if (type === "thinking") return m.turn && !m.turn.thinking ? { ...m, turn: { ...m.turn, thinking: true } } : m;
      const unthink = m.turn?.thinking ? { ...m, turn: { ...m.turn, thinking: false } } : m;
      if (type !== "text" || m.streamMsgId == null) return unthink;
      const id = nextId(unthink, "t");
      const next = withItem(unthink, { kind: "text", id, text: "", streaming: true });
      const list = next.openText[m.streamMsgId] ?? [];
      return { ...next, openText: { ...next.openText, [m.streamMsgId]: [...list, id] } };
    }
    case "content_block_delta": {
      const delta = obj(ev.delta);
      const text = str(delta.text);
      if (delta.type !== "text_delta" || !text || m.streamMsgId == null) return m;
      const list = m.openText[m.streamMsgId];
      const id = list?.[list.length - 1];
      if (!id) return m;
      for (let i = m.items.length - 1; i >= 0; i--) {
        const it = m.items[i];
        if (it.id !== id || it.kind !== "text") continue;
        const items = m.items.slice();
        items[i] = { ...it, text: it.text + text };
        return { ...m, items };
      }
      return m;
    }
    case "content_block_stop":
      return m.turn?.thinking ? { ...m, turn: { ...m.turn, thinking: false } } : m;
    case "message_delta": {
      const out = num(obj(ev.usage).output_tokens);
      return out != null && m.turn ? { ...m, turn: { ...m.turn, msgTokens: out } } : m;
    }
    case "message_stop":
      return m.turn ? { ...m, turn: { ...m.turn, tokens: m.turn.tokens + m.turn.msgTokens, msgTokens: 0 } } : m;
    default:
      return m;
  }
}

const blocksOf = (content: unknown): Obj[] =>
  typeof content === "string" ? [{ type: "text", text: content }] : Array.isArray(content) ? content.filter(isRecord) : [];

function onAssistant(m: ChatModel, msg: Obj, ctx: ReduceContext): ChatModel {
  const message = obj(msg.message);
  const P = str(msg.parent_tool_use_id);
  let next: ChatModel = m.apiRetry ? { ...m, apiRetry: null } : m;
  const blocks = blocksOf(message.content);
  if (msg.error != null && msg.error !== false && P == null) {
    const text = blocks
      .filter((b) => b.type === "text" && typeof b.text === "string")
      .map((b) => b.text as string)
      .join("\n")
      .trim();
    if (msg.error === "authentication_failed") return ctx.history || next.authRequired ? next : { ...next, authRequired: true };
    const hit = hitFromMessage(msg, text, ctx.history ? null : ctx.now);
    if (hit) return addLimitNotice(next, text, ctx.history ? { ...hit, replayed: true } : mergeHits(hit, next.limit)!);
    return text ? addNotice(next, text, "error") : next;
  }
  // Claude Code's own placeholder after a stopped turn ("No response requested."): no model wrote it.
  if (message.model === "<synthetic>" && msg.isApiErrorMessage !== true) return next;
  if (P == null && message.model !== "<synthetic>") {
    const at = ctx.history ? Date.parse(str(msg.timestamp) ?? "") : ctx.now;
    const cache = advanceCache(next.cache, message.usage, at);
    if (cache !== next.cache) next = { ...next, cache };
  }
  const M = str(message.id) ?? "";
  for (const block of blocks) {
    if (block.type === "text" && P == null) {
      const text = str(block.text) ?? "";
      const open = next.openText[M];
      if (open && open.length) {
        const [first, ...rest] = open;
        const items = next.items.slice();
        for (let i = items.length - 1; i >= 0; i--) {
          const it = items[i];
          if (it.id === first && it.kind === "text") {
            items[i] = { ...it, text, streaming: false };
            break;
          }
        }
        next = { ...next, items, openText: { ...next.openText, [M]: rest } };
      } else if (!isBlank(text)) {
        next = withItem(next, { kind: "text", id: nextId(next, "t"), text, streaming: false });
      }
    } else if (block.type === "tool_use") {
      const id = str(block.id);
      if (!id || next.tools[id]) continue;
      const call: ToolCall = { id, name: str(block.name) ?? "", input: isRecord(block.input) ? block.input : {}, status: "running", parentId: P };
      next = withTool(next, call);
      if (P == null) next = withItem(next, { kind: "tool", id });
    }
  }
  return next;
}

function resultText(content: unknown): string {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  const parts: string[] = [];
  for (const b of content) {
    if (!isRecord(b)) continue;
    if (b.type === "text") parts.push(str(b.text) ?? "");
    else if (b.type === "image" && isRecord(b.source) && b.source.data) continue;
    else parts.push(`[${String(b.type)}]`);
  }
  return parts.join("\n");
}

function dataUrl(block: Obj): string | null {
  const source = obj(block.source);
  if (source.type !== "base64" || typeof source.data !== "string") return null;
  return `data:${str(source.media_type) ?? "image/png"};base64,${source.data}`;
}

function onUser(m: ChatModel, msg: Obj, ctx: ReduceContext): ChatModel {
  if (msg.isSidechain === true) return m;
  if (msg.isCompactSummary === true) return compactNotice(m, null, null, false);
  let next = m;
  const texts: string[] = [];
  const previews: string[] = [];
  let pictures = 0;
  const structured = msg.tool_use_result !== undefined ? msg.tool_use_result : msg.toolUseResult;
  for (const block of blocksOf(obj(msg.message).content)) {
    if (block.type === "tool_result") {
      const id = str(block.tool_use_id);
      const call = id ? next.tools[id] : undefined;
      if (!id || !call) continue;
      const images = Array.isArray(block.content) ? block.content.filter(isRecord).filter((b) => b.type === "image").map(dataUrl).filter((u): u is string => !!u) : [];
      const updated: ToolCall = {
        ...call,
        status: block.is_error === true ? "error" : "done",
        output: resultText(block.content),
        structured: structured !== undefined ? structured : call.structured,
      };
      if (images.length) updated.images = images;
      else delete updated.images;
      next = withTool(next, updated);
    } else if (block.type === "text") {
      texts.push(str(block.text) ?? "");
    } else if (block.type === "image") {
      pictures++;
      const url = dataUrl(block);
      if (url) previews.push(url);
    }
  }
  if (msg.parent_tool_use_id != null) return next;
  const c = classifyUserText(texts.join("\n"));
  if (c.kind === "interrupted") return addNotice(next, "Stopped", "info");
  if (msg.isMeta === true) return next;
  if (c.kind === "task" && c.taskId) {
    const task = next.tasks[c.taskId];
    if (task && c.result != null && c.result !== task.result) next = { ...next, tasks: { ...next.tasks, [c.taskId]: { ...task, result: c.result } } };
    if (task?.notified) return next;
  }
  if (c.kind === "stdout" || c.kind === "task") return c.text ? addNotice(next, c.text, "info") : next;
  if (msg.promptSource === "system" && pictures === 0) return next;
  if (ctx.history && (c.kind === "prompt" || c.kind === "command" || pictures > 0)) {
    const item: UserItem = { kind: "user", id: nextId(next, "u"), text: c.kind === "skip" ? "" : c.text, images: pictures };
    if (previews.length) item.previews = previews;
    const uuid = str(msg.uuid);
    if (uuid) item.uuid = uuid;
    next = withItem(next, item);
  }
  return next;
}

// ---- Background tasks.

const isActive = (status: string) => ACTIVE_TASK_STATUSES.includes(status);
const inBackground = (t: BackgroundTask) => t.background && !t.ambient && isActive(t.status);

function putTask(m: ChatModel, task: BackgroundTask): ChatModel {
  const had = m.bgTasks.includes(task.id);
  const now = inBackground(task);
  const bgTasks = had && !now ? m.bgTasks.filter((x) => x !== task.id) : !had && now ? [...m.bgTasks, task.id] : m.bgTasks;
  return { ...m, tasks: { ...m.tasks, [task.id]: task }, bgTasks };
}

function taskUsage(u: unknown): BackgroundTask["usage"] | undefined {
  if (!isRecord(u)) return undefined;
  return { tokens: num(u.total_tokens) ?? 0, toolUses: num(u.tool_uses) ?? 0, durationMs: num(u.duration_ms) ?? 0 };
}

function endedAt(task: BackgroundTask, status: string, fallback: number): number | null {
  return isActive(status) ? null : (task.endedAt ?? fallback);
}

function onTaskEvent(m: ChatModel, msg: Obj, now: number): ChatModel {
  const subtype = msg.subtype;
  if (subtype === "background_tasks_changed") {
    const listed = Array.isArray(msg.tasks) ? msg.tasks.filter(isRecord) : [];
    let next = m;
    const order: string[] = [];
    for (const t of listed) {
      const id = str(t.task_id);
      if (!id) continue;
      const old = next.tasks[id] ?? newTask(id);
      const active = isActive(old.status);
      const task: BackgroundTask = {
        ...old,
        type: str(t.task_type) ?? old.type,
        description: str(t.description) || old.description,
        ambient: t.ambient === true,
        background: true,
        status: active ? old.status : "running",
        endedAt: active ? old.endedAt : null,
      };
      next = { ...next, tasks: { ...next.tasks, [id]: task } };
      if (!task.ambient) order.push(id);
    }
    const kept = m.bgTasks.filter((id) => order.includes(id));
    const added = order.filter((id) => !kept.includes(id));
    return { ...next, bgTasks: [...kept, ...added] };
  }
  const id = str(msg.task_id);
  if (!id) return m;
  const known = m.tasks[id];
  if (subtype === "task_progress" && !known) return m;
  const old = known ?? newTask(id);
  if (subtype === "task_started") {
    const prompt = str(msg.prompt);
    return putTask(m, {
      ...old,
      toolUseId: str(msg.tool_use_id) ?? old.toolUseId,
      type: str(msg.task_type) ?? old.type,
      description: str(msg.description) || old.description,
      status: "running",
      background: typeof msg.is_backgrounded === "boolean" ? msg.is_backgrounded : old.background,
      ambient: msg.ambient === true || msg.skip_transcript === true,
      subagentType: str(msg.subagent_type) ?? old.subagentType,
      prompt: prompt != null ? prompt.trim() : old.prompt,
      startedAt: old.startedAt ?? now,
      endedAt: null,
    });
  }
  if (subtype === "task_updated") {
    const patch = obj(msg.patch);
    const status = str(patch.status) ?? old.status;
    const error = str(patch.error);
    return putTask(m, {
      ...old,
      status,
      description: str(patch.description) || old.description,
      background: typeof patch.is_backgrounded === "boolean" ? patch.is_backgrounded : old.background,
      error: error != null ? error.trim() : old.error,
      endedAt: isActive(status) ? null : (old.endedAt ?? num(msg.end_time) ?? num(patch.end_time) ?? now),
    });
  }
  if (subtype === "task_progress") {
    const u = obj(msg.usage);
    const tool = (str(msg.last_tool_name) ?? "").trim();
    const summary = (str(msg.summary) ?? "").trim();
    const description = str(msg.description);
    const text = summary || (description && description !== old.description ? description : "");
    const step: TaskStep | null = tool || text ? { tool: tool || null, text: text || null, at: num(u.duration_ms), uses: num(u.tool_uses) } : null;
    let task: BackgroundTask = { ...old };
    task.progress = step?.text ?? (step?.tool ? `Using ${step.tool}` : old.progress);
    const usage = taskUsage(msg.usage);
    if (usage) task.usage = usage;
    const dur = num(u.duration_ms);
    if (dur != null) task.startedAt = now - dur;
    const last = old.steps[old.steps.length - 1];
    if (step && !(last && last.tool === step.tool && last.text === step.text && last.uses === step.uses)) {
      task.steps = [...old.steps, step].slice(-20);
    }
    const same =
      task.progress === old.progress &&
      task.steps === old.steps &&
      task.startedAt === old.startedAt &&
      JSON.stringify(task.usage) === JSON.stringify(old.usage);
    if (same) return m;
    task = { ...task };
    return putTask(m, task);
  }
  if (subtype === "task_notification") {
    const status = str(msg.status) ?? old.status;
    let task: BackgroundTask = {
      ...old,
      status,
      toolUseId: str(msg.tool_use_id) ?? old.toolUseId,
      usage: taskUsage(msg.usage) ?? old.usage,
      endedAt: endedAt(old, status, now),
    };
    const summary = (str(msg.summary) ?? "").trim();
    const announce = task.background && !task.notified && !task.ambient && msg.ambient !== true && msg.skip_transcript !== true && summary !== "";
    if (announce) task = { ...task, notified: true };
    const next = putTask(m, task);
    return announce ? addNotice(next, summary, "info") : next;
  }
  return m;
}

// ---- System messages.

function onSystem(m: ChatModel, msg: Obj, ctx: ReduceContext): ChatModel {
  switch (msg.subtype) {
    case "init": {
      const next: ChatModel = {
        ...m,
        sessionId: str(msg.session_id) ?? m.sessionId,
        model: str(msg.model) ?? m.model,
        permissionMode: str(msg.permissionMode) ?? m.permissionMode,
        cwd: str(msg.cwd) ?? m.cwd,
      };
      if ("effort" in msg) next.effort = isEffortLevel(msg.effort) ? msg.effort : null;
      if (m.phase === "starting" || m.phase === "idle") next.phase = m.turn ? "working" : "ready";
      return next;
    }
    case "compact_boundary": {
      const meta = isRecord(msg.compact_metadata) ? msg.compact_metadata : null;
      const camel = isRecord(msg.compactMetadata) ? msg.compactMetadata : {};
      const pre = tokenField(meta ? meta.pre_tokens : camel.preTokens);
      const post = tokenField(meta ? meta.post_tokens : camel.postTokens);
      const next = compactNotice(m, pre, post, m.idleSummary);
      const at = ctx.history ? Date.parse(str(msg.timestamp) ?? "") : ctx.now;
      const cache: CacheClock = { ...next.cache, tokens: post ?? next.cache.tokens, lastAt: Number.isFinite(at) ? at : next.cache.lastAt };
      return { ...next, idleSummary: false, cache };
    }
    case "informational":
      return (str(msg.content) ?? "").startsWith("Compacted while idle") ? compactNotice(m, null, null, true) : m;
  }
  if (ctx.history) return m;
  switch (msg.subtype) {
    case "task_started":
    case "task_updated":
    case "task_progress":
    case "task_notification":
    case "background_tasks_changed":
      return onTaskEvent(m, msg, ctx.now);
    case "status": {
      let next = m;
      const mode = str(msg.permissionMode);
      if (mode != null && mode !== m.permissionMode) next = { ...next, permissionMode: mode };
      if (msg.status === "requesting") next = startTurn(next, ctx.now, true);
      return next;
    }
    case "api_retry": {
      const max = num(msg.max_retries);
      return { ...m, apiRetry: { attempt: num(msg.attempt) ?? 1, max: max != null && max > 0 ? max : null, error: str(msg.error) } };
    }
    default:
      return m;
  }
}

// ---- Local actions.

// The lines of an agent's last errors that say why it ended: the last three, or from a crash report
// of its runtime (Bun's, which Claude Code runs on) the line that names the fault, since that report
// ends in a link, registers and code bytes.
function lastWords(stderr: string): string[] {
  const lines = stderr.split(/\r?\n/).filter((l) => l.trim() !== "");
  const fault = [...lines].reverse().find((l) => /^panic(\([^)]*\))?: /.test(l));
  return fault ? [fault] : lines.slice(-3);
}

function onLocal(m: ChatModel, a: LocalAction, ctx: ReduceContext): ChatModel {
  switch (a.type) {
    case "local/starting":
      return clearTasks({ ...m, phase: m.turn ? "working" : "starting", error: null, errorKind: null });
    case "local/started":
      return m.phase === "starting" ? { ...m, phase: m.turn ? "working" : "ready" } : m;
    case "local/working":
      return startTurn(m, ctx.now, false);
    case "local/send": {
      const item: UserItem = { kind: "user", id: nextId(m, "u"), text: a.text, images: a.images };
      if (a.previews && a.previews.length) item.previews = a.previews;
      if (a.uuid) item.uuid = a.uuid;
      if (m.phase === "working") item.queued = true;
      const next = withItem(m, item);
      return m.phase === "working" ? next : startTurn(next, ctx.now, false);
    }
    case "local/reply":
      return withItem(m, { kind: "user", id: nextId(m, "u"), text: a.text, images: 0 });
    case "local/unsent": {
      const uuids = new Set(a.uuids);
      let matched = false;
      let next = mapItems(m, (it) => {
        if (it.kind !== "user" || !it.uuid || !uuids.has(it.uuid)) return it;
        matched = true;
        return { ...it, queued: false, unsent: true };
      });
      if (!matched) return m;
      if (a.phase && next.phase === "working") next = { ...next, phase: a.phase, turn: null, interrupting: false, interruptedAt: null };
      return a.notice ? addNotice(next, a.notice, "info") : next;
    }
    case "local/drop": {
      const items = m.items.filter((it) => it.id !== a.id);
      return items.length === m.items.length ? m : { ...m, items };
    }
    case "local/answered": {
      const asks = m.asks.filter((x) => x.requestId !== a.requestId);
      return asks.length === m.asks.length ? m : { ...m, asks };
    }
    case "local/interrupting":
      return { ...m, interrupting: true, interruptedAt: m.interruptedAt ?? ctx.now, asks: [] };
    case "local/exit": {
      let next = closeOpenText(stopTools(m, "stopped"));
      next = mapItems(next, (it) => (it.kind === "user" && it.queued ? { ...it, queued: false, unsent: true } : it));
      next = clearTasks({ ...next, phase: "exited", turn: null, apiRetry: null, interruptedAt: null, asks: [], interrupting: false });
      if (a.expected) return next;
      // Its supervisor (the process that ends everything the agent started) was killed: Caldrow
      // ended the agent, which is the news, not the signal that did it.
      if (a.supervisor) {
        const agent = a.agent ?? "Claude";
        const text = `${agent}'s supervisor ended, so Caldrow ended ${agent} and everything it started.`;
        return { ...addNotice(next, text, "error"), error: text };
      }
      const lines = lastWords(a.stderr);
      const how = a.code != null ? ` (code ${a.code})` : a.signal ? ` (signal ${a.signal})` : "";
      const text = `${a.agent ?? "Claude"} exited${how}${lines.length ? `: ${lines.join("\n")}` : "."}`;
      return { ...addNotice(next, text, "error"), error: text };
    }
    case "local/error":
      return { ...addNotice({ ...m, phase: "exited", turn: null }, a.message, "error"), error: a.message, errorKind: a.kind ?? null };
    case "local/account":
      return m.authRequired === !a.loggedIn ? m : { ...m, authRequired: !a.loggedIn };
    case "local/mode":
      return m.permissionMode === a.mode ? m : { ...m, permissionMode: a.mode };
    case "local/model":
      return m.model === a.model ? m : { ...m, model: a.model };
    case "local/effort":
      return m.effort === a.effort ? m : { ...m, effort: a.effort };
    case "local/context": {
      const tokens = a.tokens != null && Number.isFinite(a.tokens) && a.tokens > 0 ? a.tokens : null;
      if (m.contextPct === a.pct && (tokens == null || m.cache.tokens === tokens)) return m;
      return { ...m, contextPct: a.pct, cache: tokens != null ? { ...m.cache, tokens } : m.cache };
    }
    case "local/summarizing":
      return m.idleSummary === a.idle ? m : { ...m, idleSummary: a.idle };
    case "local/notice":
      return addNotice(m, a.text, a.tone);
    case "local/limit":
      return addLimitNotice(m, a.text, a.limit);
    default:
      return m;
  }
}

// ---- The reducer, replay and merge.

export function reduce(m: ChatModel, message: ChatMessage, ctx: ReduceContext): ChatModel {
  const msg = message as Obj;
  const type = msg.type;
  if (typeof type !== "string") return m;
  if (type.startsWith("local/")) return onLocal(m, message as LocalAction, ctx);
  switch (type) {
    case "system":
      return onSystem(m, msg, ctx);
    case "assistant":
      return onAssistant(m, msg, ctx);
    case "user":
      return onUser(m, msg, ctx);
    case "stream_event":
      return onStreamEvent(m, msg, ctx);
    case "result":
      return onResult(m, msg, ctx);
    case "rate_limit_event": {
      if (ctx.history) return m;
      const hit = hitFromInfo(msg.rate_limit_info);
      if (hit) return { ...m, limit: hit };
      return m.limit ? { ...m, limit: null } : m;
    }
    case "control_request": {
      if (ctx.history) return m;
      const request = obj(msg.request);
      const requestId = str(msg.request_id);
      if (request.subtype !== "can_use_tool" || requestId == null || m.asks.some((x) => x.requestId === requestId)) return m;
      return { ...m, asks: [...m.asks, { ...request, requestId } as PendingAsk] };
    }
    case "control_cancel_request": {
      const asks = m.asks.filter((x) => x.requestId !== msg.request_id);
      return asks.length === m.asks.length ? m : { ...m, asks };
    }
    default:
      return m;
  }
}

/** Ends what a replay left open: running tools stop, streaming text closes. */
function settle(m: ChatModel): ChatModel {
  return closeOpenText(stopTools(m, "stopped"));
}

/** A saved transcript folded into a record from the start. */
export function replay(lines: readonly string[]): ChatModel {
  let m = INITIAL_CHAT;
  const ctx: ReduceContext = { now: 0, history: true };
  replayOwned = new WeakSet();
  try {
    for (const line of lines) {
      const parsed = parseRecord(line);
      if (parsed) m = reduce(m, parsed, ctx);
    }
  } finally {
    replayOwned = null;
  }
  return settle(m);
}

const renumber = (id: string, by: number) => id.replace(/\d+$/, (n) => String(Number(n) + by));

/** An earlier record put in front of a later one (a replayed transcript in front of a live chat). */
export function merge(earlier: ChatModel, later: ChatModel): ChatModel {
  if (earlier.items.length === 0) return later;
  const by = earlier.seq;
  const laterItems = later.items.map((it) => (it.kind === "tool" ? it : { ...it, id: renumber(it.id, by) }));
  const openText: Record<string, string[]> = {};
  for (const [k, ids] of Object.entries(later.openText)) openText[k] = ids.map((id) => renumber(id, by));
  const laterCacheWins = later.cache.lastAt != null && (earlier.cache.lastAt == null || later.cache.lastAt >= earlier.cache.lastAt);
  return {
    ...later,
    items: [...earlier.items, ...laterItems],
    openText,
    tools: { ...earlier.tools, ...later.tools },
    seq: earlier.seq + later.seq,
    cache: laterCacheWins ? later.cache : earlier.cache,
    sessionId: later.sessionId ?? earlier.sessionId,
    model: later.model ?? earlier.model,
    permissionMode: later.permissionMode ?? earlier.permissionMode,
    cwd: later.cwd ?? earlier.cwd,
    turn: later.turn ? { ...later.turn, from: later.turn.from + earlier.items.length } : null,
  };
}
