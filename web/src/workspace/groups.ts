// Known workspace groups and their colours; "/" in a name nests groups.
import { create } from "zustand";
import { isRecord, readJson, writeJson } from "../lib/storage";

const KEY = "caldrow.workspaceGroups.v1";

export interface GroupEntry {
  name: string;
  color: string | null;
}

function load(): GroupEntry[] {
  const v = readJson(KEY);
  const out: GroupEntry[] = [];
  if (!Array.isArray(v)) return out;
  for (const e of v) {
    if (!isRecord(e) || typeof e.name !== "string") continue;
    const name = e.name.trim();
    if (!name || out.some((g) => g.name === name)) continue;
    out.push({ name, color: typeof e.color === "string" ? e.color : null });
  }
  return out;
}

function ancestors(name: string): string[] {
  const parts = name.split("/");
  return parts.map((_, i) => parts.slice(0, i + 1).join("/"));
}

interface GroupsStore {
  groups: GroupEntry[];
  ensure(names: string[]): void;
  create(name: string): boolean;
  setColor(name: string, color: string | null): void;
  reorder(names: string[]): void;
}

function save(groups: GroupEntry[]) {
  writeJson(KEY, groups);
  return { groups };
}

export const useGroups = create<GroupsStore>()((set, get) => ({
  groups: load(),
  ensure(names) {
    const groups = [...get().groups];
    for (const n of names) for (const a of ancestors(n.trim())) if (a && !groups.some((g) => g.name === a)) groups.push({ name: a, color: null });
    if (groups.length !== get().groups.length) set(save(groups));
  },
  create(name) {
    const n = name.trim();
    if (!n || get().groups.some((g) => g.name === n)) return false;
    set(save([...get().groups, { name: n, color: null }]));
    return true;
  },
  setColor(name, color) {
    set(save(get().groups.map((g) => (g.name === name ? { ...g, color } : g))));
  },
  reorder(names) {
    const first = names.map((n) => get().groups.find((g) => g.name === n)).filter((g): g is GroupEntry => !!g);
    set(save([...first, ...get().groups.filter((g) => !names.includes(g.name))]));
  },
}));
