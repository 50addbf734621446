// Recently focused and pinned workspaces, kept in local storage.
import { create } from "zustand";
import { isRecord, readJson, stringArray, writeJson } from "../lib/storage";

const RECENTS_KEY = "caldrow.recents.v1";
const PINS_KEY = "caldrow.pins.v1";
const KEEP = 24;

function loadTimes(): Record<string, number> {
  const v = readJson(RECENTS_KEY);
  const out: Record<string, number> = {};
  if (isRecord(v)) for (const [k, t] of Object.entries(v)) if (typeof t === "number" && Number.isFinite(t)) out[k] = t;
  return out;
}

function loadPins(): string[] {
  return [...new Set(stringArray(readJson(PINS_KEY)))];
}

interface RecentsStore {
  lastFocusedAt: Record<string, number>;
  pinned: string[];
  touch(id: string): void;
  remove(id: string): void;
  /** Puts back what remove() took: the time of the last focus and the place among the pins (-1: none). */
  restore(id: string, at: number | undefined, pin: number): void;
  togglePin(id: string): void;
}

export const useRecents = create<RecentsStore>()((set, get) => ({
  lastFocusedAt: loadTimes(),
  pinned: loadPins(),
  touch(id) {
    const times = { ...get().lastFocusedAt, [id]: Date.now() };
    const kept = Object.entries(times).sort((a, b) => b[1] - a[1]).slice(0, KEEP);
    const next = Object.fromEntries(kept);
    writeJson(RECENTS_KEY, next);
    set({ lastFocusedAt: next });
  },
  remove(id) {
    const times = { ...get().lastFocusedAt };
    delete times[id];
    const pinned = get().pinned.filter((p) => p !== id);
    writeJson(RECENTS_KEY, times);
    writeJson(PINS_KEY, pinned);
    set({ lastFocusedAt: times, pinned });
  },
  restore(id, at, pin) {
    const times = at == null ? get().lastFocusedAt : { ...get().lastFocusedAt, [id]: at };
    const pinned = get().pinned.filter((p) => p !== id);
    if (pin >= 0) pinned.splice(Math.min(pin, pinned.length), 0, id);
    writeJson(RECENTS_KEY, times);
    writeJson(PINS_KEY, pinned);
    set({ lastFocusedAt: times, pinned });
  },
  togglePin(id) {
    const cur = get().pinned;
    const pinned = cur.includes(id) ? cur.filter((p) => p !== id) : [...cur, id];
    writeJson(PINS_KEY, pinned);
    set({ pinned });
  },
}));
