// Stage bookkeeping: the slot registry, the arranged set, session labels and the effective layout.
import { create } from "zustand";
import { readJson, stringArray, writeJson } from "../lib/storage";
import { lastSegment } from "../lib/paths";
import type { WorkspaceView } from "../ipc/commands";
import type { SessionEntry } from "../workspace/workspaceState";
import { agentEntry } from "../chat/registry";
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

// ---- labels ----

export function isChat(s: SessionEntry): boolean {
  return s.agentView === "chat";
}

function folderOf(s: SessionEntry): string {
  return (isChat(s) ? s.chatCwd || s.cwd : s.cwd) ?? "";
}

export function baseLabel(s: SessionEntry): string {
  const name = (s.name ?? "").trim();
  if (name && !(isChat(s) && name.toLowerCase() === "claude")) return name;
  if (isChat(s)) return agentEntry(s.chatAgent).label;
  const seg = lastSegment(folderOf(s));
  return seg || "shell";
}

/** Labels of a workspace's sessions (in block order), with equal labels told apart. */
export function sessionLabels(ordered: SessionEntry[]): Record<string, string> {
  const out: Record<string, string> = {};
  const groups = new Map<string, SessionEntry[]>();
  for (const s of ordered) {
    const l = baseLabel(s);
    out[s.id] = l;
    const k = l.toLowerCase();
    groups.set(k, [...(groups.get(k) ?? []), s]);
  }
  for (const [k, list] of groups) {
    if (list.length < 2) continue;
    const folders = list.map((s) => lastSegment(folderOf(s)));
    const distinct = new Set(folders.map((f) => f.toLowerCase()));
    const useFolders = folders.every((f) => f && f.toLowerCase() !== k) && distinct.size === folders.length;
    list.forEach((s, i) => {
      if (useFolders) out[s.id] = `${out[s.id]} · ${folders[i]}`;
      else if (i > 0) out[s.id] = `${out[s.id]} ${i + 1}`;
    });
  }
  return out;
}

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
