// The board view's arithmetic: columns from the filters, the visible and page orders, range picks,
// moves between columns, and the texts of bulk deletes.
import { columnOrder, matchesText, STATUSES, type Board, type Status, type Task } from "./model";

export const DONE_SHOWN = 12;

export interface Column {
  status: Status;
  /** All tasks of the column that pass the filters. */
  all: Task[];
  /** The cards shown (Done cut to its newest 12 unless older ones are asked for). */
  shown: Task[];
}

export function boardColumns(board: Board | null, f: { kind: string; text: string; showOlder: boolean }): Column[] {
  const tasks = (board?.tasks ?? []).filter((t) => (f.kind === "all" || t.kind === f.kind) && matchesText(t, f.text));
  return STATUSES.map((status) => {
    const all = tasks.filter((t) => t.status === status);
    all.sort(status === "done" ? (a, b) => (b.updatedAt < a.updatedAt ? -1 : b.updatedAt > a.updatedAt ? 1 : 0) : columnOrder);
    const shown = status === "done" && !f.showOlder ? all.slice(0, DONE_SHOWN) : all;
    return { status, all, shown };
  });
}

export const visibleOrder = (cols: Column[]) => cols.flatMap((c) => c.shown);
export const pageOrder = (cols: Column[]) => cols.flatMap((c) => c.all);

/** The cards from the anchor to the clicked card, inclusive, in visible order; null when either is missing. */
export function pickRange(visible: Task[], anchor: string, clicked: string): string[] | null {
  const a = visible.findIndex((t) => t.id === anchor);
  const b = visible.findIndex((t) => t.id === clicked);
  if (a < 0 || b < 0) return null;
  return visible.slice(Math.min(a, b), Math.max(a, b) + 1).map((t) => t.id);
}

/** The status one column to the right (+1) or left (−1), or null past the ends. */
export function neighbourStatus(status: Status, step: 1 | -1): Status | null {
  return STATUSES[STATUSES.indexOf(status) + step] ?? null;
}

/** Moves the keyboard selection: up and down within a column, left and right to the nearest non-empty one. */
export function stepSelection(cols: Column[], selected: string | null, key: "up" | "down" | "left" | "right"): string | null {
  const at = cols.map((c) => c.shown.findIndex((t) => t.id === selected));
  const col = at.findIndex((i) => i >= 0);
  if (col < 0) return cols.find((c) => c.shown.length)?.shown[0]?.id ?? null;
  const row = at[col];
  if (key === "up" || key === "down") {
    const list = cols[col].shown;
    return list[Math.min(Math.max(row + (key === "down" ? 1 : -1), 0), list.length - 1)].id;
  }
  for (let c = col + (key === "right" ? 1 : -1); c >= 0 && c < cols.length; c += key === "right" ? 1 : -1) {
    const list = cols[c].shown;
    if (list.length) return list[Math.min(row, list.length - 1)].id;
  }
  return selected;
}

export function deleteListText(tasks: Task[]): string {
  const named = tasks.slice(0, 3).map((t) => `#${t.num} “${t.title}”`).join(", ");
  return tasks.length > 3 ? `${named} and ${tasks.length - 3} more` : named;
}

export const DRAG_START_PX = 5;
export const dragStarted = (dx: number, dy: number) => Math.hypot(dx, dy) >= DRAG_START_PX;
