// Menu entries and the placement of menus and popovers.
import type { ReactNode } from "react";

export interface MenuItem {
  label: string;
  icon?: ReactNode;
  kbd?: string;
  checked?: boolean;
  checkbox?: boolean;
  disabled?: boolean;
  danger?: boolean;
  submenu?: MenuEntry[];
  testId?: string;
  /** A section title: shown, never picked. */
  heading?: boolean;
  /** A text field in the menu (the label is its placeholder): Enter hands `submit` the trimmed
   *  text, when there is some, and closes the menu. */
  field?: { maxLength: number; submit(text: string): void };
  run?: () => void;
}

export type MenuEntry = MenuItem | "-" | null | undefined | false | "" | 0;

/** Drops falsy entries, moves danger entries to the end after a separator, tidies separators. */
export function normaliseEntries(entries: MenuEntry[]): (MenuItem | "-")[] {
  const present = entries.filter((e): e is MenuItem | "-" => !!e);
  const danger = present.filter((e): e is MenuItem => e !== "-" && !!e.danger);
  const rest = present.filter((e) => e === "-" || !e.danger);
  const all: (MenuItem | "-")[] = danger.length ? [...rest, "-", ...danger] : rest;
  const out: (MenuItem | "-")[] = [];
  for (const e of all) {
    if (e === "-" && (out.length === 0 || out[out.length - 1] === "-")) continue;
    out.push(e);
  }
  while (out[out.length - 1] === "-") out.pop();
  return out;
}

export interface Size {
  w: number;
  h: number;
}

/** The least room kept between a menu or popover and the window's edge. */
export const MARGIN = 8;

function clamp(v: number, lo: number, hi: number) {
  return Math.max(lo, Math.min(v, Math.max(lo, hi)));
}

/** A menu at a pointer: top-left at the pointer, flipped left or up when it would overflow. */
export function placeAtPoint(x: number, y: number, menu: Size, win: Size): { left: number; top: number; side: "above" | "below" } {
  let left = x;
  let top = y;
  let side: "above" | "below" = "below";
  if (left + menu.w > win.w - MARGIN) left = x - menu.w;
  if (top + menu.h > win.h - MARGIN) {
    top = y - menu.h;
    side = "above";
  }
  return { left: clamp(left, MARGIN, win.w - MARGIN - menu.w), top: clamp(top, MARGIN, win.h - MARGIN - menu.h), side };
}

export interface AnchorRect {
  left: number;
  top: number;
  right: number;
  bottom: number;
  width: number;
}

/** A menu under an element: 4 px below its left edge, flipped to end at its right, or above it. */
export function placeUnder(a: AnchorRect, menu: Size, win: Size): { left: number; top: number; side: "above" | "below" } {
  let left = a.left;
  if (left + menu.w > win.w - MARGIN) left = a.right - menu.w;
  let top = a.bottom + 4;
  let side: "above" | "below" = "below";
  if (top + menu.h > win.h - MARGIN && a.top - 4 - menu.h >= MARGIN) {
    top = a.top - 4 - menu.h;
    side = "above";
  }
  return { left: clamp(left, MARGIN, win.w - MARGIN - menu.w), top: clamp(top, MARGIN, win.h - MARGIN - menu.h), side };
}

/** A popover: 6 px under its anchor (left, right or centred); above it when taller than the room below
 * and it fits above or there is more room above; still too tall → the available height. */
export function placePopover(
  a: AnchorRect,
  pop: Size,
  win: Size,
  align: "left" | "right" | "center",
): { left: number; top: number; maxHeight: number | null; side: "above" | "below" } {
  let left = align === "left" ? a.left : align === "right" ? a.right - pop.w : a.left + a.width / 2 - pop.w / 2;
  left = clamp(left, MARGIN, win.w - MARGIN - pop.w);
  const below = win.h - MARGIN - (a.bottom + 6);
  const above = a.top - 6 - MARGIN;
  if (pop.h > below && (pop.h <= above || above > below)) {
    const h = Math.min(pop.h, above);
    return { left, top: a.top - 6 - h, maxHeight: pop.h > above ? above : null, side: "above" };
  }
  return { left, top: a.bottom + 6, maxHeight: pop.h > below ? below : null, side: "below" };
}

/** Type-ahead: the next enabled item after `from` whose label starts with the text. */
export function typeaheadIndex(labels: (string | null)[], text: string, from: number): number {
  const t = text.toLowerCase();
  const n = labels.length;
  const repeated = t.length > 1 && [...t].every((c) => c === t[0]);
  const needle = repeated ? t[0] : t;
  const start = repeated || t.length === 1 ? from + 1 : from;
  for (let k = 0; k < n; k++) {
    const i = (((start + k) % n) + n) % n;
    const l = labels[i];
    if (l && l.toLowerCase().startsWith(needle)) return i;
  }
  return -1;
}
