// Stage bookkeeping: the slot registry, the arranged set and the effective layout.
import { create } from "zustand";
import { readJson, stringArray, writeJson } from "../lib/storage";
import type { WorkspaceView } from "../ipc/commands";
import type { SessionEntry } from "../state/workspaceState";
import { isChat } from "../state/sessionLabels";
import { isLayout, type LayoutId } from "./geometry";

// ---- slot registry ----

export const useSlots = create<{ slots: Record<string, HTMLElement>; register(id: string, el: HTMLElement): void; unregister(id: string, el: HTMLElement): void }>()(
  (set, get) => ({
    slots: {},
    register(id, el) {
      if (get().slots[id] === el) return;
      set((s) => ({ slots: { ...s.slots, [id]: el } }));
    },
    unregister(id, el) {
      if (get().slots[id] !== el) return;
      set((s) => {
        const slots = { ...s.slots };
        delete slots[id];
        return { slots };
      });
    },
  }),
);

// ---- arranged set ----

const ARRANGED_KEY = "caldrow.quietArranged.v1";

export const useArranged = create<{ ids: string[]; add(id: string): void }>()((set, get) => ({
  ids: stringArray(readJson(ARRANGED_KEY)),
  add(id) {
    if (get().ids.includes(id)) return;
    const ids = [...get().ids, id];
    writeJson(ARRANGED_KEY, ids);
    set({ ids });
  },
}));

// ---- effective layout ----

export interface Effective {
  layout: LayoutId;
  implicit: boolean;
  order: SessionEntry[];
}

/** A never-arranged workspace on `auto` shows `main-right` with its first chat in front. */
export function effectiveLayout(ws: WorkspaceView | undefined, arranged: string[], ordered: SessionEntry[]): Effective {
  const stored: LayoutId = isLayout(ws?.layout) ? (ws!.layout as LayoutId) : "auto";
  if (stored !== "auto" || !ws || arranged.includes(ws.id)) return { layout: stored, implicit: false, order: ordered };
  const chat = ordered.find(isChat);
  const order = chat ? [chat, ...ordered.filter((s) => s !== chat)] : ordered;
  return { layout: "main-right", implicit: true, order };
}

// ---- tabs of the single view ----

/**
 * Which tabs of the single view's strip stay visible: all when they fit the room; otherwise the
 * shown one and then as many of the others, in order, as fit beside the "+n" button.
 */
export function tabsThatFit(widths: readonly number[], shown: number, room: number, moreWidth: number, gap = 2): number[] {
  const all = widths.map((_, i) => i);
  const total = widths.reduce((a, w) => a + w, 0) + gap * Math.max(0, widths.length - 1);
  if (total <= room) return all;
  const keep = [shown];
  let used = (widths[shown] ?? 0) + gap + moreWidth;
  for (const i of all) {
    if (i === shown) continue;
    if (used + widths[i] + gap > room) break;
    keep.push(i);
    used += widths[i] + gap;
  }
  return keep.sort((a, b) => a - b);
}
