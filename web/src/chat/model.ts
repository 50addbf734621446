// The chat record every agent kind reduces into. Claude Code's stream-JSON is the one protocol the
// page understands; other agents reach this record through adapters (see adapter.ts). The record is
// only ever changed by the reducer, which returns the very same object when nothing changed.

export type ChatPhase = "idle" | "starting" | "ready" | "working" | "exited";

export type ToolStatus = "running" | "done" | "error" | "stopped";

export interface ToolCall {
  id: string;
  name: string;
  input: Record<string, unknown>;
  status: ToolStatus;
  /** The sub-agent call this one belongs to, or null for the main agent's own calls. */
  parentId: string | null;
  output?: string;
  structured?: unknown;
  /** Data URLs of pictures in the result; present only when there are some. */
  images?: string[];
}

/** A usage limit the agent's account ran into. */
export interface LimitHit {
  /** "five_hour", "seven_day", "seven_day_opus", "seven_day_sonnet", "seven_day_overage_included",
   *  "overage", "model:<name>", or null when unknown. */
  window: string | null;
  model?: string;
  /** Epoch seconds. */
  resetsAt: number | null;
  overage?: { status: string | null; reason: string | null; using: boolean } | null;
  /** The hit comes from a replayed transcript. */
  replayed?: boolean;
}

export interface CompactInfo {
  pre: number | null;
  post: number | null;
  idle: boolean;
}

export interface UserItem {
  kind: "user";
  id: string;
  text: string;
  images: number;
  previews?: string[];
  uuid?: string;
  /** Waiting behind a running turn. */
  queued?: boolean;
  /** Never reached the agent; the user can retry it. */
  unsent?: boolean;
}

export interface TextItem {
  kind: "text";
  id: string;
  text: string;
  streaming: boolean;
}

/** A tool call shown in the transcript; the call itself lives in `ChatModel.tools` under the same id. */
export interface ToolItem {
  kind: "tool";
  id: string;
}

export type NoticeTone = "info" | "error";

export interface NoticeItem {
  kind: "notice";
  id: string;
  text: string;
  tone: NoticeTone;
  limit?: LimitHit;
  compact?: CompactInfo;
}

export type ChatItem = UserItem | TextItem | ToolItem | NoticeItem;

export interface Turn {
  startedAt: number;
  /** Output tokens of finished messages. */
  tokens: number;
  /** Output tokens of the message being streamed. */
  msgTokens: number;
  thinking: boolean;
  /** Index into `items` where the turn began. */
  from: number;
}

export interface LastTurn {
  durationMs: number;
  costUsd: number | null;
  tokens: number;
}

export interface ApiRetry {
  attempt: number;
  max: number | null;
  error: string | null;
}

export interface CacheClock {
  lastAt: number | null;
  ttl: "5m" | "1h" | null;
  tokens: number | null;
}

export interface TaskStep {
  tool: string | null;
  text: string | null;
  at: number | null;
  uses: number | null;
}

export interface TaskUsage {
  tokens: number;
  toolUses: number;
  durationMs: number;
}

/** A sub-agent or background command the agent reported. */
export interface BackgroundTask {
  id: string;
  toolUseId: string | null;
  type: string | null;
  description: string;
  /** The agent's word; "pending", "running" and "paused" count as active. */
  status: string;
  background: boolean;
  progress: string | null;
  ambient: boolean;
  notified: boolean;
  subagentType: string | null;
  prompt: string | null;
  startedAt: number | null;
  endedAt: number | null;
  steps: TaskStep[];
  usage: TaskUsage | null;
  result: string | null;
  error: string | null;
}

/** A permission request the agent waits on: its `can_use_tool` request plus the line's request id. */
export interface PendingAsk {
  subtype: "can_use_tool";
  requestId: string;
  tool_name?: string;
  input?: Record<string, unknown>;
  tool_use_id?: string;
  description?: string;
  permission_suggestions?: unknown[];
  suppress_always_allow_rule?: boolean;
  mcp_server?: { name?: string; source?: string };
  [key: string]: unknown;
}

/** Enter in the empty composer may allow this ask. */
export const enterAllows = (ask: PendingAsk): boolean => ask.tool_name !== "AskUserQuestion" && ask.tool_name !== "ExitPlanMode" && !ask.default_to_no;

export interface ChatModel {
  phase: ChatPhase;
  sessionId: string | null;
  model: string | null;
  permissionMode: string | null;
  effort: string | null;
  cwd: string | null;
  items: ChatItem[];
  tools: Record<string, ToolCall>;
  asks: PendingAsk[];
  turn: Turn | null;
  lastTurn: LastTurn | null;
  contextPct: number | null;
  error: string | null;
  /** "missing-folder" or "no-claude". */
  errorKind: string | null;
  authRequired: boolean;
  apiRetry: ApiRetry | null;
  limit: LimitHit | null;
  /** Text items still being streamed, per assistant message id. */
  openText: Record<string, string[]>;
  streamMsgId: string | null;
  interrupting: boolean;
  interruptedAt: number | null;
  tasks: Record<string, BackgroundTask>;
  bgTasks: string[];
  cache: CacheClock;
  idleSummary: boolean;
  seq: number;
}

export const INITIAL_CHAT: ChatModel = Object.freeze({
  phase: "idle",
  sessionId: null,
  model: null,
  permissionMode: null,
  effort: null,
  cwd: null,
  items: [],
  tools: {},
  asks: [],
  turn: null,
  lastTurn: null,
  contextPct: null,
  error: null,
  errorKind: null,
  authRequired: false,
  apiRetry: null,
  limit: null,
  openText: {},
  streamMsgId: null,
  interrupting: false,
  interruptedAt: null,
  tasks: {},
  bgTasks: [],
  cache: { lastAt: null, ttl: null, tokens: null },
  idleSummary: false,
  seq: 0,
}) as ChatModel;

export interface ReduceContext {
  /** Milliseconds since the epoch. */
  now: number;
  /** True while a saved transcript is replayed. */
  history: boolean;
}

/** The page's own actions on a chat record. */
export type LocalAction =
  | { type: "local/starting" }
  | { type: "local/started" }
  | { type: "local/send"; text: string; images: number; previews?: string[]; uuid?: string }
  | { type: "local/reply"; text: string }
  | { type: "local/unsent"; uuids: string[]; phase?: ChatPhase; notice?: string }
  | { type: "local/drop"; id: string }
  | { type: "local/answered"; requestId: string }
  | { type: "local/interrupting" }
  | { type: "local/exit"; code: number | null; signal?: string | null; stderr: string; expected: boolean; agent?: string; supervisor?: boolean }
  | { type: "local/error"; message: string; kind?: string | null }
  | { type: "local/account"; loggedIn: boolean }
  | { type: "local/mode"; mode: string | null }
  | { type: "local/model"; model: string | null }
  | { type: "local/effort"; effort: string | null }
  | { type: "local/context"; pct: number | null; tokens?: number }
  | { type: "local/summarizing"; idle: boolean }
  | { type: "local/notice"; text: string; tone: NoticeTone }
  | { type: "local/limit"; text: string; limit: LimitHit };

/** One inbound stream-JSON object (see protocol.ts for the shapes the page reads). */
export type InboundMessage = { type?: unknown; [key: string]: unknown };

/** Everything the reducer accepts. */
export type ChatMessage = InboundMessage | LocalAction;

/** Slash command of the agent's "initialize" answer. */
export interface SlashCommand {
  name: string;
  description?: string;
  argumentHint?: string;
}

/** Model entry of the agent's "initialize" answer. */
export interface ModelEntry {
  value: string;
  displayName: string;
  description?: string;
  resolvedModel?: string;
  supportsEffort?: boolean;
  supportedEffortLevels?: string[];
  supportsFastMode?: boolean;
  disabled?: boolean;
}

/** What the chat store keeps besides the record, per chat. */
export interface ChatMeta {
  commands: SlashCommand[];
  models: ModelEntry[];
}

export const ACTIVE_TASK_STATUSES: readonly string[] = ["pending", "running", "paused"];

/** A task as first heard of: running, in the foreground, with nothing known of it yet. */
export function newTask(id: string, fields: Partial<BackgroundTask> = {}): BackgroundTask {
  return {
    id,
    toolUseId: null,
    type: null,
    description: "",
    status: "running",
    background: false,
    progress: null,
    ambient: false,
    notified: false,
    subagentType: null,
    prompt: null,
    startedAt: null,
    endedAt: null,
    steps: [],
    usage: null,
    result: null,
    error: null,
    ...fields,
  };
}

export const EFFORT_LEVELS = ["low", "medium", "high", "xhigh", "max"] as const;
export type EffortLevel = (typeof EFFORT_LEVELS)[number];

export function isEffortLevel(v: unknown): v is EffortLevel {
  return typeof v === "string" && (EFFORT_LEVELS as readonly string[]).includes(v);
}

export const PERMISSION_MODES = ["default", "acceptEdits", "auto", "plan", "bypassPermissions"] as const;
