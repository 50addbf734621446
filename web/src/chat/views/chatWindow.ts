// View rules of the chat's scroll area: which blocks are drawn (the last 200 until the user asks for
// earlier ones), when the view follows the end, and which block a search reveal names.
import type { Block } from "./transcript";
import type { RevealRequest } from "./reveal";

export const WINDOW = 200;
export const STICK_PX = 60;

/** `count` blocks from the end while following; a fixed first block once pinned. */
export interface WindowState {
  count: number;
  pinned: number | null;
}

export const initialWindow: WindowState = { count: WINDOW, pinned: null };

export function windowStart(w: WindowState, total: number): number {
  if (w.pinned != null) return Math.max(0, Math.min(w.pinned, total));
  return Math.max(0, total - w.count);
}

/** Hidden blocks before the window and the count the "Show earlier" button offers. */
export function earlierCount(w: WindowState, total: number): number {
  return Math.min(windowStart(w, total), WINDOW);
}

export function showEarlier(w: WindowState, total: number): WindowState {
  const start = windowStart(w, total);
  const next = Math.max(0, start - WINDOW);
  return w.pinned != null ? { ...w, pinned: next } : { ...w, count: total - next };
}

/** Scrolling away from the end with hidden blocks fixes the window's first block. */
export function pinWindow(w: WindowState, total: number): WindowState {
  if (w.pinned != null || windowStart(w, total) === 0) return w;
  return { ...w, pinned: windowStart(w, total) };
}

/** Back at the end, the window follows again. */
export function unpinWindow(w: WindowState, total: number): WindowState {
  if (w.pinned == null) return w;
  return { count: Math.max(WINDOW, total - w.pinned), pinned: null };
}

/** The window that shows a revealed block, starting two blocks before it. */
export function windowFor(index: number, w: WindowState, total: number): WindowState {
  if (index >= windowStart(w, total)) return w;
  return { ...w, pinned: Math.max(0, index - 2) };
}

export const distanceToEnd = (el: { scrollTop: number; scrollHeight: number; clientHeight: number }): number =>
  el.scrollHeight - el.scrollTop - el.clientHeight;

/**
 * Whether the view still follows the end after a scroll from `last`. Only the user's own upward
 * scroll stops following: a scroll caused by content that shrank or grew does not.
 */
export function followAfterScroll(following: boolean, last: { top: number; height: number }, el: { scrollTop: number; scrollHeight: number; clientHeight: number }): boolean {
  if (el.scrollHeight <= el.clientHeight) return true;
  // Still at the very end: the view grew taller (a panel below it shrank) and the top was pulled up.
  if (distanceToEnd(el) <= 1) return true;
  if (el.scrollTop < last.top - 1 && el.scrollHeight === last.height) return false;
  if (distanceToEnd(el) <= STICK_PX) return true;
  return following;
}

// ---- Search reveal ----

const SEARCH_KEYS = ["command", "file_path", "notebook_path", "pattern", "url", "query", "skill", "description"];

export function blockText(b: Block): string {
  if (b.kind !== "tools") return "text" in b.item ? b.item.text : "";
  return b.tools
    .map((c) => {
      const first = SEARCH_KEYS.map((k) => c.input?.[k]).find((v) => typeof v === "string" && v.trim() !== "");
      return first ? `${c.name} ${first}` : c.name;
    })
    .join("\n");
}

const norm = (s: string) => s.toLowerCase().replace(/\s+/g, " ");
const roleOf = (b: Block): string => (b.kind === "user" ? "user" : b.kind === "text" ? "assistant" : b.kind === "tools" ? "tool" : "notice");

/** The block a reveal names: the user message with its id, else the first block of its role with all the words, else any block with them. */
export function findRevealBlock(blocks: readonly Block[], r: RevealRequest): number {
  if (r.uuid) {
    const i = blocks.findIndex((b) => b.kind === "user" && b.item.kind === "user" && b.item.uuid === r.uuid);
    if (i >= 0) return i;
  }
  if (!r.words.length) return -1;
  const has = (b: Block) => {
    const t = norm(blockText(b));
    return r.words.every((w) => t.includes(w));
  };
  const byRole = blocks.findIndex((b) => roleOf(b) === r.role && has(b));
  return byRole >= 0 ? byRole : blocks.findIndex(has);
}
