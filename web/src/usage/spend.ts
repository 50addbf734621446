// What each Claude chat turn used (tokens and the agent's own cost figure), added up per agent
// session ("caldrow.chatSpend.v1") and per board task ("caldrow.taskSpend.v1").
import { readJson, writeJson } from "../lib/storage";

export interface TurnSpend {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
  usd: number;
}

interface Counts {
  input: number;
  output: number;
  cacheRead: number;
  cacheWrite: number;
}

export interface ChatSpendRecord extends Counts {
  usd: number;
  turns: number;
  since: number;
  at: number;
}

export interface TaskSpendRecord extends Counts {
  usd: number;
  runs: number;
  lastRun: string;
  at: number;
}

const CHAT_KEY = "caldrow.chatSpend.v1";
const TASK_KEY = "caldrow.taskSpend.v1";
const MAX_CHATS = 300;
const MAX_TASKS = 2000;
const MAX_RUNNING = 200;

const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : 0);
const valid = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v >= 0;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const COUNT_FIELDS = ["input", "output", "cacheRead", "cacheWrite", "usd"] as const;

function loadRecords<T>(key: string, keep: (k: string, r: Record<string, unknown>) => boolean): Record<string, T> {
  const raw = readJson(key);
  const out: Record<string, T> = {};
  if (!isObject(raw)) return out;
  for (const [k, r] of Object.entries(raw)) if (isObject(r) && keep(k, r)) out[k] = r as T;
  return out;
}

let chats: Record<string, ChatSpendRecord> | null = null;
let tasks: Record<string, TaskSpendRecord> | null = null;
// Running totals of each chat's current agent process, least recently updated first.
const running = new Map<string, { usd: number | null; tokens: Counts | null }>();

export function chatSpendRecords(): Record<string, ChatSpendRecord> {
  chats ??= loadRecords<ChatSpendRecord>(CHAT_KEY, (_, r) => [...COUNT_FIELDS, "turns", "since", "at"].every((f) => valid(r[f])));
  return chats;
}

export function taskSpendRecords(): Record<string, TaskSpendRecord> {
  tasks ??= loadRecords<TaskSpendRecord>(
    TASK_KEY,
    (k, r) => k.includes(":") && [...COUNT_FIELDS, "runs", "at"].every((f) => valid(r[f])) && (r.runs as number) >= 1 && typeof r.lastRun === "string",
  );
  return tasks;
}

/** Forgets what was read and the running totals (tests; a new agent run uses forgetAgentRun). */
export function resetSpend(): void {
  chats = null;
  tasks = null;
  running.clear();
}

/** A restarted agent counts its totals from zero again. */
export function forgetAgentRun(chatId: string): void {
  running.delete(chatId);
}

function latest<T extends { at: number }>(records: Record<string, T>, max: number): Record<string, T> {
  const entries = Object.entries(records);
  if (entries.length <= max) return records;
  return Object.fromEntries(entries.sort((a, b) => b[1].at - a[1].at).slice(0, max));
}

const round6 = (n: number) => Math.round(n * 1e6) / 1e6;

export function recordTurnSpend(chatId: string, result: unknown, now = Date.now()): TurnSpend | null {
  if (!isObject(result)) return null;
  const usage = isObject(result.usage) ? result.usage : {};
  const fromUsage: Counts = {
    input: count(usage.input_tokens),
    output: count(usage.output_tokens),
    cacheRead: count(usage.cache_read_input_tokens),
    cacheWrite: count(usage.cache_creation_input_tokens),
  };
  let perModel: Counts | null = null;
  let modelCost = 0;
  if (isObject(result.modelUsage)) {
    const members = Object.values(result.modelUsage).filter(isObject);
    if (members.length) {
      perModel = { input: 0, output: 0, cacheRead: 0, cacheWrite: 0 };
      for (const m of members) {
        perModel.input += count(m.inputTokens);
        perModel.output += count(m.outputTokens);
        perModel.cacheRead += count(m.cacheReadInputTokens);
        perModel.cacheWrite += count(m.cacheCreationInputTokens);
        modelCost += count(m.costUSD);
      }
    }
  }
  const total = valid(result.total_cost_usd) ? (result.total_cost_usd as number) : perModel ? modelCost : null;
  let turn: TurnSpend;
  if (!perModel && !(total != null && total > 0)) {
    turn = { ...fromUsage, usd: 0 };
  } else {
    const previous = running.get(chatId);
    const usd = total == null ? 0 : previous?.usd != null && previous.usd <= total ? total - previous.usd : total;
    let tokens: Counts = fromUsage;
    if (perModel) {
      const p = previous?.tokens;
      const wentDown = p && (perModel.input < p.input || perModel.output < p.output || perModel.cacheRead < p.cacheRead || perModel.cacheWrite < p.cacheWrite);
      tokens = !p || wentDown
        ? perModel
        : { input: perModel.input - p.input, output: perModel.output - p.output, cacheRead: perModel.cacheRead - p.cacheRead, cacheWrite: perModel.cacheWrite - p.cacheWrite };
    }
    turn = { ...tokens, usd: round6(usd) };
    running.delete(chatId);
    running.set(chatId, { usd: total ?? previous?.usd ?? null, tokens: perModel ?? previous?.tokens ?? null });
    while (running.size > MAX_RUNNING) running.delete(running.keys().next().value!);
  }
  if (!turn.input && !turn.output && !turn.cacheRead && !turn.cacheWrite && !turn.usd) return null;
  const session = typeof result.session_id === "string" ? result.session_id : "";
  if (session) {
    const all = chatSpendRecords();
    const r = all[session];
    all[session] = r
      ? { input: r.input + turn.input, output: r.output + turn.output, cacheRead: r.cacheRead + turn.cacheRead, cacheWrite: r.cacheWrite + turn.cacheWrite, usd: round6(r.usd + turn.usd), turns: r.turns + 1, since: r.since, at: now }
      : { ...turn, turns: 1, since: now, at: now };
    chats = latest(all, MAX_CHATS);
    writeJson(CHAT_KEY, chats);
  }
  return turn;
}

export function recordTaskSpend(workspaceId: string, taskId: string, turn: TurnSpend, runId: string, now = Date.now()): void {
  const all = taskSpendRecords();
  const key = `${workspaceId}:${taskId}`;
  const r = all[key];
  all[key] = r
    ? { input: r.input + turn.input, output: r.output + turn.output, cacheRead: r.cacheRead + turn.cacheRead, cacheWrite: r.cacheWrite + turn.cacheWrite, usd: round6(r.usd + turn.usd), runs: r.runs + (runId === r.lastRun ? 0 : 1), lastRun: runId, at: now }
    : { input: turn.input, output: turn.output, cacheRead: turn.cacheRead, cacheWrite: turn.cacheWrite, usd: turn.usd, runs: 1, lastRun: runId, at: now };
  tasks = latest(all, MAX_TASKS);
  writeJson(TASK_KEY, tasks);
}

/** Money of a spend record: "$0", "< $0.01", "≈ $123", "≈ $4.56". */
export function spendMoney(usd: number): string {
  if (usd <= 0) return "$0";
  if (usd < 0.01) return "< $0.01";
  return usd >= 100 ? `≈ $${Math.round(usd)}` : `≈ $${usd.toFixed(2)}`;
}
