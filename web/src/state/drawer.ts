// The terminal drawer under a chat: per session whether it is open and how much of the tile it takes,
// kept in local storage, and (for the page's life only) which of chat and terminal has the focus.
import { create } from "zustand";
import { isRecord, readJson, writeJson } from "../lib/storage";

export const DRAWER_KEY = "caldrow.terminalDrawer.v2";
export const DEFAULT_FRAC = 0.34;

export interface DrawerState {
  open: boolean;
  frac: number;
}

const clampFrac = (f: number) => Math.min(0.75, Math.max(0.15, f));

function load(): Record<string, DrawerState> {
  const raw = readJson(DRAWER_KEY);
  const out: Record<string, DrawerState> = {};
  if (!isRecord(raw)) return out;
  for (const [id, v] of Object.entries(raw)) {
    if (isRecord(v) && typeof v.open === "boolean" && typeof v.frac === "number" && Number.isFinite(v.frac)) out[id] = { open: v.open, frac: clampFrac(v.frac) };
  }
  return out;
}

interface DrawerStore {
  drawers: Record<string, DrawerState>;
  focus: Record<string, "terminal" | "chat">;
  set(id: string, fields: Partial<DrawerState>, save?: boolean): void;
  toggle(id: string): void;
  setFocus(id: string, pane: "terminal" | "chat"): void;
}

export const useDrawer = create<DrawerStore>()((set, get) => ({
  drawers: load(),
  focus: {},
  set(id, fields, save = true) {
    const cur = get().drawers[id] ?? { open: false, frac: DEFAULT_FRAC };
    const next = { ...cur, ...fields, frac: clampFrac(fields.frac ?? cur.frac) };
    const drawers = { ...get().drawers, [id]: next };
    set({ drawers });
    if (save) writeJson(DRAWER_KEY, drawers);
  },
  toggle(id) {
    const open = !(get().drawers[id]?.open ?? false);
    get().set(id, { open });
    get().setFocus(id, open ? "terminal" : "chat");
  },
  setFocus(id, pane) {
    if (get().focus[id] !== pane) set({ focus: { ...get().focus, [id]: pane } });
  },
}));

export function drawerOf(id: string): DrawerState {
  return useDrawer.getState().drawers[id] ?? { open: false, frac: DEFAULT_FRAC };
}

/** The drawer's height in a tile of height h. */
export function drawerHeight(frac: number, h: number): number {
  return Math.round(Math.min(Math.max(frac * h, 120), Math.max(120, h - 180)));
}
