// The host groups as the back end keeps them, with a local copy, and which groups are folded.
import { create } from "zustand";
import { invoke } from "../ipc/bridge";
import { readJson, writeJson } from "../lib/storage";

const GROUPS_KEY = "caldrow.hostGroups.v1";
const COLLAPSED_KEY = "caldrow.hostGroups.collapsed.v1";

export interface GroupEntry {
  name: string;
  color: string | null;
}

export function readStoredGroups(): GroupEntry[] {
  const value = readJson(GROUPS_KEY);
  if (!Array.isArray(value)) return [];
  const seen = new Set<string>();
  const out: GroupEntry[] = [];
  for (const g of value) {
    const name = typeof g?.name === "string" ? g.name.trim() : "";
    if (!name || seen.has(name)) continue;
    seen.add(name);
    out.push({ name, color: typeof g.color === "string" ? g.color : null });
  }
  return out;
}

function readCollapsed(): Record<string, boolean> {
  const value = readJson(COLLAPSED_KEY);
  return value && typeof value === "object" && !Array.isArray(value) ? (value as Record<string, boolean>) : {};
}

interface GroupsState {
  groups: GroupEntry[];
  collapsed: Record<string, boolean>;
  load(): Promise<void>;
  toggleCollapsed(key: string): void;
}

export const useHostGroups = create<GroupsState>()((set, get) => ({
  groups: readStoredGroups(),
  collapsed: readCollapsed(),
  async load() {
    let answer: unknown;
    try {
      answer = await invoke("host_groups_load", { cached: get().groups });
    } catch {
      return;
    }
    if (!Array.isArray(answer)) return;
    const groups = answer
      .filter((g) => typeof g?.name === "string" && g.name.trim())
      .map((g) => ({ name: g.name as string, color: typeof g.color === "string" ? g.color : null }));
    set({ groups });
    writeJson(GROUPS_KEY, groups);
  },
  toggleCollapsed(key) {
    const collapsed = { ...get().collapsed, [key]: !get().collapsed[key] };
    set({ collapsed });
    writeJson(COLLAPSED_KEY, collapsed);
  },
}));
