// Views derived from the chat model: runs of related tool calls as one block, edits as diffs, and the
// agent's todo list. All pure; the chat view recomputes them when the model changes.
import type { ViewItem, ViewToolCall } from "./types";

export type ToolCategory = "board" | "edit" | "command" | "explore" | "todo" | "agent" | "question" | "plan" | "other";

const BOARD_TOOLS = new Set(["list_tasks", "get_task", "create_task", "update_task", "delete_task"]);
const CATEGORY_OF: Record<string, ToolCategory> = {
  Edit: "edit", MultiEdit: "edit", Write: "edit", NotebookEdit: "edit",
  Bash: "command", BashOutput: "command", KillShell: "command", KillBash: "command",
  Read: "explore", Grep: "explore", Glob: "explore", LS: "explore", WebFetch: "explore", WebSearch: "explore", ToolSearch: "explore",
  TodoWrite: "todo", TaskCreate: "todo", TaskUpdate: "todo", TaskList: "todo", TaskGet: "todo",
  Task: "agent", Agent: "agent",
  AskUserQuestion: "question",
  ExitPlanMode: "plan", EnterPlanMode: "plan",
};
const GROUPABLE = new Set<ToolCategory>(["edit", "command", "explore", "todo", "board"]);

export function toolCategory(name: string): ToolCategory {
  if (name.startsWith("mcp__caldrow__") && BOARD_TOOLS.has(name.slice("mcp__caldrow__".length))) return "board";
  return CATEGORY_OF[name] ?? "other";
}

export type Block =
  | { kind: "user" | "text" | "notice"; item: ViewItem }
  | { kind: "tools"; id: string; category: ToolCategory; tools: ViewToolCall[] };

export function buildBlocks(items: readonly ViewItem[], tools: Readonly<Record<string, ViewToolCall>>): Block[] {
  const out: Block[] = [];
  appendBlocks(out, [], items, 0, tools);
  return out;
}

/** Groups `items` from `from` on behind the blocks in `out`; `starts` gets each new block's first item index. */
function appendBlocks(out: Block[], starts: number[], items: readonly ViewItem[], from: number, tools: Readonly<Record<string, ViewToolCall>>): void {
  for (let i = from; i < items.length; i++) {
    const item = items[i];
    if (item.kind !== "tool") {
      out.push({ kind: item.kind, item });
      starts.push(i);
      continue;
    }
    const call = tools[item.id];
    if (!call) continue;
    const category = toolCategory(call.name);
    const prev = out[out.length - 1];
    if (prev && prev.kind === "tools" && prev.category === category && GROUPABLE.has(category)) {
      prev.tools.push(call);
    } else {
      out.push({ kind: "tools", id: call.id, category, tools: [call] });
      starts.push(i);
    }
  }
}

/** Blocks with the items and calls they were built from, and the index of each block's first item. */
export interface BuiltBlocks {
  items: readonly ViewItem[];
  tools: Readonly<Record<string, ViewToolCall>>;
  blocks: Block[];
  starts: number[];
}

/**
 * The blocks of a model, built again only from the first item that changed since `prev`: while a
 * reply streams only its last item changes, and the thousands before it keep their blocks.
 */
export function rebuildBlocks(prev: BuiltBlocks | null, items: readonly ViewItem[], tools: Readonly<Record<string, ViewToolCall>>): BuiltBlocks {
  if (prev && prev.items === items && prev.tools === tools) return prev;
  if (!prev || prev.tools !== tools) {
    const blocks: Block[] = [];
    const starts: number[] = [];
    appendBlocks(blocks, starts, items, 0, tools);
    return { items, tools, blocks: prev ? keepBlocks(prev.blocks, blocks) : blocks, starts };
  }
  const same = Math.min(prev.items.length, items.length);
  let changed = 0;
  while (changed < same && prev.items[changed] === items[changed]) changed++;
  // Blocks whose items all come before the change stay; a tools block at the end could take more
  // calls into its group, so it is built again too.
  let kept = 0;
  while (kept < prev.blocks.length && (kept + 1 < prev.starts.length ? prev.starts[kept + 1] : prev.items.length) <= changed) kept++;
  if (kept > 0 && prev.blocks[kept - 1].kind === "tools") kept--;
  const blocks = prev.blocks.slice(0, kept);
  const starts = prev.starts.slice(0, kept);
  appendBlocks(blocks, starts, items, kept < prev.starts.length ? prev.starts[kept] : prev.items.length, tools);
  return { items, tools, blocks: keepBlocks(prev.blocks, blocks), starts };
}

const sameBlock = (a: Block, b: Block): boolean =>
  a.kind === "tools"
    ? b.kind === "tools" && a.id === b.id && a.category === b.category && a.tools.length === b.tools.length && a.tools.every((t, i) => t === b.tools[i])
    : b.kind !== "tools" && a.kind === b.kind && a.item === b.item;

/**
 * `next` with each block that equals the block at its place in `prev` replaced by that one: blocks
 * are rebuilt on every change of the model, and the view redraws only those whose identity changed.
 */
export function keepBlocks(prev: readonly Block[], next: Block[]): Block[] {
  const n = Math.min(prev.length, next.length);
  for (let i = 0; i < n; i++) if (prev[i] !== next[i] && sameBlock(prev[i], next[i])) next[i] = prev[i];
  return next;
}

// ---- Edits ----

export interface DiffLine {
  sign: "+" | "-" | " ";
  text: string;
  oldNo: number | null;
  newNo: number | null;
}

export interface EditView {
  path: string;
  adds: number;
  dels: number;
  lines: DiffLine[];
  created: boolean;
}

const rec = (v: unknown): Record<string, unknown> | null => (v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : null);
const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const splitLines = (text: string): string[] => text.replace(/\n$/, "").split("\n");

const editCache = new WeakMap<ViewToolCall, EditView>();

export function editView(call: ViewToolCall): EditView {
  const hit = editCache.get(call);
  if (hit) return hit;
  const view = computeEditView(call);
  editCache.set(call, view);
  return view;
}

function computeEditView(call: ViewToolCall): EditView {
  const s = rec(call.structured);
  const input = call.input ?? {};
  const path = str(s?.filePath) ?? str(input.file_path) ?? str(input.notebook_path) ?? "";
  const lines: DiffLine[] = [];
  const patch = Array.isArray(s?.structuredPatch) ? (s!.structuredPatch as unknown[]) : [];
  if (patch.length > 0) {
    for (const h of patch) {
      const hunk = rec(h);
      if (!hunk) continue;
      let oldNo = Number(hunk.oldStart) || 0;
      let newNo = Number(hunk.newStart) || 0;
      for (const raw of Array.isArray(hunk.lines) ? hunk.lines : []) {
        if (typeof raw !== "string" || raw.startsWith("\\")) continue;
        if (raw.startsWith("+")) lines.push({ sign: "+", text: raw.slice(1), oldNo: null, newNo: newNo++ });
        else if (raw.startsWith("-")) lines.push({ sign: "-", text: raw.slice(1), oldNo: oldNo++, newNo: null });
        else lines.push({ sign: " ", text: raw.startsWith(" ") ? raw.slice(1) : raw, oldNo: oldNo++, newNo: newNo++ });
      }
    }
  } else if (call.name === "Write" || s?.type === "create") {
    const content = str(s?.content) ?? str(input.content) ?? "";
    splitLines(content).forEach((text, i) => lines.push({ sign: "+", text, oldNo: null, newNo: i + 1 }));
  } else {
    const edits = Array.isArray(input.edits) ? input.edits : [{ old_string: input.old_string, new_string: input.new_string }];
    for (const e of edits) {
      const edit = rec(e) ?? {};
      const oldS = str(edit.old_string) ?? "";
      const newS = str(edit.new_string) ?? "";
      if (oldS !== "") for (const text of splitLines(oldS)) lines.push({ sign: "-", text, oldNo: null, newNo: null });
      if (newS !== "") for (const text of splitLines(newS)) lines.push({ sign: "+", text, oldNo: null, newNo: null });
    }
  }
  return {
    path,
    adds: lines.filter((l) => l.sign === "+").length,
    dels: lines.filter((l) => l.sign === "-").length,
    lines,
    created: s?.type === "create" || (call.name === "Write" && patch.length === 0),
  };
}

// ---- Todo list ----

export type TodoStatus = "pending" | "in_progress" | "completed";

export interface TodoEntry {
  id: string;
  content: string;
  status: TodoStatus;
  activeForm?: string;
}

const nonBlank = (v: unknown): string | null => (typeof v === "string" && v.trim() !== "" ? v : null);
const todoStatus = (v: unknown): TodoStatus => (v === "in_progress" || v === "completed" ? v : "pending");

export function todoCalls(blocks: readonly Block[]): ViewToolCall[] {
  return blocks.flatMap((b) => (b.kind === "tools" && b.category === "todo" ? b.tools : []));
}

/** The list the agent keeps, folded from all todo calls in order; null until one made a list. */
export function todoList(calls: readonly ViewToolCall[]): TodoEntry[] | null {
  let list: TodoEntry[] | null = null;
  for (const c of calls) {
    if (c.status === "error") continue;
    const input = c.input ?? {};
    if (c.name === "TodoWrite") {
      const todos = Array.isArray(input.todos) ? input.todos : [];
      list = todos
        .map(rec)
        .filter((t): t is Record<string, unknown> => !!t && !!nonBlank(t.content))
        .map((t, i) => ({ id: String(i + 1), content: t.content as string, status: todoStatus(t.status), ...(nonBlank(t.activeForm) ? { activeForm: t.activeForm as string } : {}) }));
    } else if (c.name === "TaskCreate") {
      const content = nonBlank(input.subject) ?? nonBlank(input.description);
      if (!content) continue;
      const task = rec(rec(c.structured)?.task);
      const sid = task && (typeof task.id === "string" || typeof task.id === "number") ? String(task.id) : null;
      const fromOutput = /Task #(\S+)/.exec(c.output ?? "")?.[1] ?? null;
      const entry: TodoEntry = { id: sid ?? fromOutput ?? `?${c.id}`, content, status: "pending" };
      if (nonBlank(input.activeForm)) entry.activeForm = input.activeForm as string;
      list = [...(list ?? []), entry];
    } else if (c.name === "TaskUpdate") {
      if (!list) continue;
      const id = nonBlank(input.taskId) ?? (input.taskId != null && typeof input.taskId !== "string" ? String(input.taskId) : null);
      const at = id == null ? -1 : list.findIndex((t) => t.id === id);
      if (at < 0) continue;
      if (input.status === "deleted") {
        list = list.filter((_, i) => i !== at);
        continue;
      }
      const next = { ...list[at] };
      if (nonBlank(input.subject)) next.content = input.subject as string;
      if (nonBlank(input.activeForm)) next.activeForm = input.activeForm as string;
      if (input.status === "pending" || input.status === "in_progress" || input.status === "completed") next.status = input.status;
      list = list.map((t, i) => (i === at ? next : t));
    }
  }
  return list;
}

export function todoProgress(list: readonly TodoEntry[]): { done: number; total: number; pct: number } {
  const done = list.filter((t) => t.status === "completed").length;
  const total = list.length;
  return { done, total, pct: total ? Math.round((done / total) * 100) : 0 };
}

/** The one line an earlier todo block shows. */
export function todoSummary(calls: readonly ViewToolCall[]): string {
  const created = calls.filter((c) => c.name === "TaskCreate").length;
  const updates = calls.filter((c) => c.name === "TaskUpdate");
  const completed = updates.filter((c) => c.input?.status === "completed").length;
  const updated = updates.length - completed;
  const parts: string[] = [];
  if (created) parts.push(`added ${created} ${created === 1 ? "task" : "tasks"}`);
  if (completed) parts.push(`completed ${completed}`);
  if (updated) parts.push(`updated ${updated}`);
  if (calls.some((c) => c.name === "TodoWrite")) parts.push("updated the plan");
  if (!parts.length) return "Checked the plan";
  const s = parts.join(", ");
  return s[0].toUpperCase() + s.slice(1);
}
