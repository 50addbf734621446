// Home's list rules that do not depend on the screen.
import type { WorkspaceView } from "../ipc/commands";
import { sortWorkspaces } from "./helpers";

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
