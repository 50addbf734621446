// The task board as the page builds it: parsing what the back end stores, the pure changes the
// board view and the agent's tools make, and the texts that describe a task. Nothing here changes
// its inputs.

export const STATUSES = ["todo", "in_progress", "blocked", "done"] as const;
export const KINDS = ["bug", "feature", "task"] as const;
export const PRIORITIES = ["urgent", "high", "medium", "low"] as const;
export type Status = (typeof STATUSES)[number];
export type Kind = (typeof KINDS)[number];
export type Priority = (typeof PRIORITIES)[number];
export type By = "claude" | "you";

export const STATUS_LABEL: Record<Status, string> = { todo: "To do", in_progress: "In progress", blocked: "Blocked", done: "Done" };
export const KIND_LABEL: Record<Kind, string> = { bug: "Bug", feature: "Feature", task: "Task" };
export const PRIORITY_LABEL: Record<Priority, string> = { urgent: "Urgent", high: "High", medium: "Medium", low: "Low" };

export const TITLE_MAX = 200;
export const BODY_MAX = 20_000;
export const NOTE_MAX = 4_000;
export const EVENTS_MAX = 200;
export const WHO_MAX = 80;

export interface TaskEvent {
  at: string;
  by: By;
  kind: "note" | "change";
  text: string;
  chat?: string;
  who?: string;
}

export interface Task {
  id: string;
  num: number;
  title: string;
  body: string;
  kind: Kind;
  status: Status;
  priority: Priority;
  createdAt: string;
  updatedAt: string;
  createdBy: By;
  events: TaskEvent[];
  blockedReason?: string;
  [key: string]: unknown;
}

export interface BrokenEntry {
  file: string;
  error: string;
}

export interface Board {
  version: number;
  nextNum: number;
  tasks: Task[];
  broken?: BrokenEntry[];
  /** The back end's sentence when the board on disk is past its limits and some task files aren't shown. */
  leftOut?: string;
  syncRev?: number;
  [key: string]: unknown;
}

/** What a change function hands back to the tasks store. */
export interface BoardChange<R> {
  board: Board;
  result: R;
  touched?: string[];
}

const EPOCH = "1970-01-01T00:00:00.000Z";
const TASK_ID = /^[A-Za-z0-9_-]{1,64}$/;

export const isTaskId = (v: unknown): v is string => typeof v === "string" && TASK_ID.test(v);
const isObj = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isStatus = (v: unknown): v is Status => (STATUSES as readonly unknown[]).includes(v);
const isKind = (v: unknown): v is Kind => (KINDS as readonly unknown[]).includes(v);
const isPriority = (v: unknown): v is Priority => (PRIORITIES as readonly unknown[]).includes(v);
// Limits count characters, not UTF-16 units, so a cut never splits a surrogate pair.
const cut = (s: string, n: number) => {
  const chars = Array.from(s);
  return chars.length > n ? chars.slice(0, n).join("") : s;
};

/** How many characters of a description the board won't keep: it holds the first BODY_MAX. */
export function bodyOverflow(text: string): number {
  return Math.max(0, Array.from(text.trim()).length - BODY_MAX);
}

export function oneLine(text: string): string {
  return text.replace(/\s*[\r\n]+\s*/g, " ").trim();
}

export function emptyBoard(): Board {
  return { version: 1, nextNum: 1, tasks: [] };
}

export function newTaskId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === "function") return c.randomUUID();
  let rand = "";
  for (let i = 0; i < 6; i++) rand += Math.floor(Math.random() * 36).toString(36);
  return `t${Date.now().toString(36)}${rand}`;
}

function parseEvent(v: unknown): TaskEvent | null {
  if (!isObj(v) || typeof v.at !== "string" || typeof v.text !== "string") return null;
  const e: TaskEvent = { at: v.at, by: v.by === "claude" ? "claude" : "you", kind: v.kind === "note" ? "note" : "change", text: v.text };
  if (typeof v.chat === "string" && v.chat) e.chat = v.chat;
  if (typeof v.who === "string" && v.who) e.who = cut(v.who, WHO_MAX);
  return e;
}

function parseTask(v: Record<string, unknown>, usedIds: Set<string>): Task {
  const id = isTaskId(v.id) && !usedIds.has(v.id) ? v.id : newTaskId();
  usedIds.add(id);
  const title = cut(oneLine(typeof v.title === "string" || typeof v.title === "number" ? String(v.title) : ""), TITLE_MAX) || "(untitled)";
  const createdAt = typeof v.createdAt === "string" ? v.createdAt : EPOCH;
  const status = isStatus(v.status) ? v.status : "todo";
  const task: Task = {
    ...v,
    id,
    num: v.num as number,
    title,
    body: typeof v.body === "string" ? cut(v.body, BODY_MAX) : "",
    kind: isKind(v.kind) ? v.kind : "task",
    status,
    priority: isPriority(v.priority) ? v.priority : "medium",
    createdAt,
    updatedAt: typeof v.updatedAt === "string" ? v.updatedAt : createdAt,
    createdBy: v.createdBy === "claude" ? "claude" : "you",
    events: Array.isArray(v.events) ? v.events.map(parseEvent).filter((e): e is TaskEvent => e !== null) : [],
  };
  if (typeof v.blockedReason === "string" && v.blockedReason) task.blockedReason = v.blockedReason;
  else delete task.blockedReason;
  return task;
}

export function parseBoard(text: string | null | undefined): Board {
  if (!text) return emptyBoard();
  let raw: unknown;
  try {
    raw = JSON.parse(text);
  } catch {
    throw new Error("tasks.json isn't valid JSON");
  }
  if (!isObj(raw)) throw new Error("tasks.json isn't a task board");
  if (typeof raw.version === "number" && raw.version > 1) throw new Error("tasks.json was written by a newer Caldrow — update to change it");
  if (raw.tasks !== undefined && !Array.isArray(raw.tasks)) throw new Error("tasks.json isn't a task board (its tasks aren't a list)");
  const used = new Set<string>();
  const tasks = ((raw.tasks as unknown[] | undefined) ?? []).filter(isObj).map((t) => parseTask(t, used));

  // Numbers: the older task keeps a number two tasks share; the rest are numbered after the highest.
  const byAge = [...tasks].sort((a, b) => a.createdAt.localeCompare(b.createdAt));
  const seen = new Set<number>();
  const aside: Task[] = [];
  for (const t of byAge) {
    if (!Number.isInteger(t.num) || t.num < 1 || seen.has(t.num)) aside.push(t);
    else seen.add(t.num);
  }
  let max = seen.size ? Math.max(...seen) : 0;
  for (const t of aside) t.num = ++max;

  const stored = raw.nextNum;
  const board: Board = { ...raw, version: 1, tasks, nextNum: Number.isInteger(stored) && (stored as number) > max ? (stored as number) : max + 1 };
  const broken = Array.isArray(raw.broken)
    ? raw.broken.filter((b): b is Record<string, unknown> => isObj(b) && typeof b.file === "string").map((b) => ({ file: b.file as string, error: b.error == null ? "can't be read" : String(b.error) }))
    : [];
  if (broken.length) board.broken = broken;
  else delete board.broken;
  if (typeof raw.leftOut !== "string" || !raw.leftOut) delete board.leftOut;
  return board;
}

export function boardJson(board: Board): string {
  const { broken: _broken, leftOut: _leftOut, ...rest } = board;
  return JSON.stringify(rest, null, 2) + "\n";
}

export function removedTaskIds(before: Board, after: Board): string[] {
  const kept = new Set(after.tasks.map((t) => t.id));
  return before.tasks.filter((t) => !kept.has(t.id)).map((t) => t.id);
}

export function stampEventAuthor(before: Board, after: Board, name: string): Board {
  if (!name || before === after) return after;
  const old = new Set<TaskEvent>(before.tasks.flatMap((t) => t.events));
  let changed = false;
  const tasks = after.tasks.map((t) => {
    if (!t.events.some((e) => !old.has(e) && !e.who)) return t;
    changed = true;
    return { ...t, events: t.events.map((e) => (!old.has(e) && !e.who ? { ...e, who: cut(name, WHO_MAX) } : e)) };
  });
  return changed ? { ...after, tasks } : after;
}

export function findTask(board: Board, ref: number | string): Task | undefined {
  if (typeof ref === "number") return board.tasks.find((t) => t.num === ref);
  const text = ref.trim().replace(/^#/, "");
  if (/^\d+$/.test(text)) return board.tasks.find((t) => t.num === Number(text));
  const id = ref.trim();
  return board.tasks.find((t) => t.id === id);
}

export interface NewTaskFields {
  title: string;
  body?: string;
  kind?: string;
  status?: string;
  priority?: string;
}

function event(now: string, by: By, kind: TaskEvent["kind"], text: string, chat?: string): TaskEvent {
  const e: TaskEvent = { at: now, by, kind, text };
  if (chat) e.chat = chat;
  return e;
}

export function addTask(board: Board, fields: NewTaskFields, by: By, now: string, opts: { chat?: string } = {}): { board: Board; task: Task } {
  const title = cut(oneLine(fields.title ?? ""), TITLE_MAX);
  if (!title) throw new Error("A task needs a title");
  const task: Task = {
    id: newTaskId(),
    num: board.nextNum,
    title,
    body: cut((fields.body ?? "").trim(), BODY_MAX),
    kind: isKind(fields.kind) ? fields.kind : "task",
    status: isStatus(fields.status) ? fields.status : "todo",
    priority: isPriority(fields.priority) ? fields.priority : "medium",
    createdAt: now,
    updatedAt: now,
    createdBy: by,
    events: [event(now, by, "change", "Created", opts.chat)],
  };
  return { board: { ...board, nextNum: board.nextNum + 1, tasks: [...board.tasks, task] }, task };
}

export interface TaskPatch {
  title?: string;
  body?: string;
  kind?: string;
  priority?: string;
  status?: string;
  blockedReason?: string;
  note?: string;
}

export function editTask(board: Board, ref: number | string, patch: TaskPatch, by: By, now: string, opts: { chat?: string } = {}): { board: Board; task: Task; changes: string[] } {
  const old = findTask(board, ref);
  if (!old) throw new Error(`No task ${ref}`);
  const changes: string[] = [];
  const next: Task = { ...old };
  if (patch.title !== undefined) {
    const title = cut(oneLine(patch.title), TITLE_MAX);
    if (!title) throw new Error("A task needs a title");
    if (title !== old.title) {
      next.title = title;
      changes.push(`Renamed to “${title}”`);
    }
  }
  if (patch.body !== undefined) {
    const body = cut(patch.body.trim(), BODY_MAX);
    if (body !== old.body) {
      next.body = body;
      changes.push("Description updated");
    }
  }
  if (isKind(patch.kind) && patch.kind !== old.kind) {
    next.kind = patch.kind;
    changes.push(`Type: ${KIND_LABEL[patch.kind]}`);
  }
  if (isPriority(patch.priority) && patch.priority !== old.priority) {
    next.priority = patch.priority;
    changes.push(`Priority: ${PRIORITY_LABEL[patch.priority]}`);
  }
  if (isStatus(patch.status) && patch.status !== old.status) {
    next.status = patch.status;
    changes.push(`${STATUS_LABEL[old.status]} → ${STATUS_LABEL[patch.status]}`);
  }
  if (next.status === "blocked") {
    const reason = patch.blockedReason?.trim();
    if (reason && reason !== old.blockedReason) {
      next.blockedReason = cut(reason, NOTE_MAX);
      changes.push(`Blocked: ${next.blockedReason}`);
    }
  } else {
    delete next.blockedReason;
  }
  const added = changes.map((text) => event(now, by, "change", text, opts.chat));
  const note = patch.note?.trim();
  if (note) added.push(event(now, by, "note", cut(note, NOTE_MAX), opts.chat));
  if (!added.length) return { board, task: old, changes: [] };
  next.events = [...old.events, ...added].slice(-EVENTS_MAX);
  next.updatedAt = now;
  return {
    board: { ...board, tasks: board.tasks.map((t) => (t === old ? next : t)) },
    task: next,
    changes: note ? [...changes, "Note added"] : changes,
  };
}

export function removeTask(board: Board, ref: number | string): { board: Board; task: Task } {
  const task = findTask(board, ref);
  if (!task) throw new Error(`No task ${ref}`);
  return { board: { ...board, tasks: board.tasks.filter((t) => t !== task) }, task };
}

export function insertTask(board: Board, task: Task): Board {
  if (board.tasks.some((t) => t.id === task.id || t.num === task.num)) return board;
  const tasks = [...board.tasks, task].sort((a, b) => a.num - b.num);
  return { ...board, tasks, nextNum: Math.max(board.nextNum, task.num + 1) };
}

const STATUS_ORDER: Record<Status, number> = { in_progress: 0, blocked: 1, todo: 2, done: 3 };
const PRIORITY_ORDER: Record<Priority, number> = { urgent: 0, high: 1, medium: 2, low: 3 };

export function taskOrder(a: Task, b: Task): number {
  return STATUS_ORDER[a.status] - STATUS_ORDER[b.status] || PRIORITY_ORDER[a.priority] - PRIORITY_ORDER[b.priority] || a.num - b.num;
}

/** Priority, then number: the order within one column. */
export function columnOrder(a: Task, b: Task): number {
  return PRIORITY_ORDER[a.priority] - PRIORITY_ORDER[b.priority] || a.num - b.num;
}

/** The text filter of the board and the tools: words in the title or body, or "#7" / "7". */
export function matchesText(task: Task, words: string): boolean {
  const t = words.trim().toLowerCase();
  if (!t) return true;
  return task.title.toLowerCase().includes(t) || task.body.toLowerCase().includes(t) || `#${task.num}` === t || String(task.num) === t;
}

export function filterTasks(board: Board, f: { status?: string; kind?: string; text?: string } = {}): Task[] {
  const status = f.status ?? "open";
  return board.tasks
    .filter((t) => (status === "open" ? t.status !== "done" : status === "all" ? true : t.status === status))
    .filter((t) => !f.kind || f.kind === "all" || t.kind === f.kind)
    .filter((t) => matchesText(t, f.text ?? ""))
    .sort(taskOrder);
}

export function taskLine(t: Task): string {
  return `#${t.num} · ${KIND_LABEL[t.kind]} · ${PRIORITY_LABEL[t.priority]} · ${STATUS_LABEL[t.status]} — ${t.title}`;
}

export function taskMarkdown(t: Task): string {
  const lines = [`# #${t.num} ${t.title}`, ""];
  lines.push(`Type: ${KIND_LABEL[t.kind]} · Priority: ${PRIORITY_LABEL[t.priority]} · Status: ${STATUS_LABEL[t.status]}${t.blockedReason ? ` (${t.blockedReason})` : ""}`);
  const firstWho = t.events[0]?.who;
  lines.push(`Created ${t.createdAt.slice(0, 10)} by ${t.createdBy === "claude" ? "Claude" : "a person"}${firstWho ? ` (${firstWho})` : ""}`);
  lines.push("", t.body || "(no description)");
  if (t.events.length) {
    lines.push("", "## History");
    for (const e of t.events.slice(-30)) {
      lines.push(`- ${e.at.slice(0, 16).replace("T", " ")} ${e.by === "claude" ? "Claude" : "User"}${e.who ? ` (${e.who})` : ""}${e.kind === "note" ? " noted" : ""}: ${e.text}`);
    }
  }
  return lines.join("\n");
}

export function lastTaskChat(t: Task): string | undefined {
  for (let i = t.events.length - 1; i >= 0; i--) if (t.events[i].chat) return t.events[i].chat;
  return undefined;
}

/** "5m ago", or "just now" (never "now ago"); empty without a time. */
export function agoPhrase(time: string | number | null | undefined, now: number): string {
  const t = agoText(time, now);
  return t === "now" ? "just now" : t && `${t} ago`;
}

export function agoText(time: string | number | null | undefined, now: number): string {
  if (time == null || time === "") return "";
  const at = typeof time === "number" ? time : Date.parse(time);
  if (!Number.isFinite(at)) return "";
  const m = Math.floor((now - at) / 60_000);
  if (m < 1) return "now";
  if (m < 60) return `${m}m`;
  const h = Math.floor(m / 60);
  return h < 24 ? `${h}h` : `${Math.floor(h / 24)}d`;
}
