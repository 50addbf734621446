// Home's list rules that do not depend on the screen.
import type { WorkspaceView } from "../ipc/commands";
import type { ChatModel } from "../chat/model";
import type { DisplayState } from "../state/displayState";
import { lastSegment } from "../lib/paths";
import { sortWorkspaces } from "../state/workspaceHelpers";

/** At most six chips; a selected group beyond the sixth takes the sixth place; the rest go behind "+n". */
export function visibleChips(groups: string[], selected: string | null): { shown: string[]; more: string[] } {
  if (groups.length <= 6) return { shown: groups, more: [] };
  const i = selected ? groups.indexOf(selected) : -1;
  const shown = i >= 6 ? [...groups.slice(0, 5), groups[i]] : groups.slice(0, 6);
  return { shown, more: groups.filter((g) => !shown.includes(g)) };
}

/** The shown rows' new order written back into the full custom order. */
export function mergeCustomOrder(all: WorkspaceView[], shownNewOrder: string[]): string[] {
  const full = sortWorkspaces(all, "custom", {}).map((w) => w.id);
  const shown = new Set(shownNewOrder);
  const queue = [...shownNewOrder];
  return full.map((id) => (shown.has(id) ? queue.shift()! : id));
}

/** Rows between the last clicked and this one, inclusive, in list order. */
export function rangeBetween(order: string[], a: string, b: string): string[] {
  const i = order.indexOf(a);
  const j = order.indexOf(b);
  if (i < 0 || j < 0) return [b];
  return order.slice(Math.min(i, j), Math.max(i, j) + 1);
}

const count = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** A row's open tasks: "3 open tasks, 1 bug"; nothing when none is open. */
export function openTasksText({ open, bugs }: { open: number; bugs: number }): string {
  if (!open) return "";
  return `${count(open, "open task", "open tasks")}${bugs ? `, ${count(bugs, "bug", "bugs")}` : ""}`;
}

// ---- what is running now ----

/** The line under the greeting, from the states of the sessions that are not SSH connections. */
export function summaryLine(states: readonly DisplayState[]): string {
  const working = states.filter((s) => s === "working").length;
  const waiting = states.filter((s) => s === "waiting").length;
  const parts = [working ? count(working, "agent working", "agents working") : "", waiting ? `${waiting} waiting on you` : ""].filter(Boolean);
  return parts.length ? parts.join(" · ") : "Nothing running right now — start a task, or pick up where you left off.";
}

export interface LiveEntry {
  id: string;
  state: DisplayState;
}

export const LIVE_MAX = 6;

/** The live cards: working or waiting sessions, waiting ones first, at most six. */
export function liveEntries<T extends LiveEntry>(entries: readonly T[]): T[] {
  const waiting = entries.filter((e) => e.state === "waiting");
  const working = entries.filter((e) => e.state === "working");
  return [...waiting, ...working].slice(0, LIVE_MAX);
}

/** The head of the live section: "<n> agents" and, when some but not all wait, "<k> waiting". */
export function liveHead(entries: readonly LiveEntry[]): { agents: string; waiting: string | null } {
  const k = entries.filter((e) => e.state === "waiting").length;
  return { agents: count(entries.length, "agent", "agents"), waiting: k > 0 && k < entries.length ? `${k} waiting` : null };
}

const firstLine = (text: string) => text.split("\n").map((l) => l.trim()).find(Boolean) ?? "";

/** One line per recent chat item: what the user said, the start of an answer, a notice or a tool call. */
export function chatActivityLines(chat: Pick<ChatModel, "items" | "tools">, n = 3): string[] {
  const lines = chat.items.slice(-12).map((it) => {
    if (it.kind === "user") return firstLine(it.text) && `› ${firstLine(it.text)}`;
    if (it.kind === "text" || it.kind === "notice") return firstLine(it.text);
    const call = chat.tools[it.id];
    if (!call) return "";
    const input = call.input ?? {};
    if (typeof input.command === "string") return `$ ${firstLine(input.command)}`;
    const file = typeof input.file_path === "string" ? input.file_path : typeof input.notebook_path === "string" ? input.notebook_path : null;
    return file ? `${call.name} ${lastSegment(file)}` : call.name;
  });
  return lines.filter(Boolean).slice(-n);
}
