// Saved workspace templates, newest first.
import { create } from "zustand";
import { isRecord, readJson, storeKey, writeJson } from "../lib/storage";
import { randomBase36 } from "../lib/ids";

const KEY = storeKey("caldrow.templates.v1", "Templates");

export interface WorkspaceTemplate {
  id: string;
  createdAt: number;
  name: string;
  agent: string;
  color: string;
  cwd: string | null;
  group: string | null;
  autoStartCommand: string | null;
  layout: string | null;
}

const strOrNull = (v: unknown) => (typeof v === "string" ? v : null);

export function loadTemplates(): WorkspaceTemplate[] {
  const v = readJson(KEY);
  if (!Array.isArray(v)) return [];
  return v
    .filter((t): t is Record<string, unknown> => isRecord(t) && ["id", "name", "agent", "color"].every((k) => typeof t[k] === "string"))
    .map((t) => ({
      id: t.id as string,
      createdAt: typeof t.createdAt === "number" ? t.createdAt : 0,
      name: t.name as string,
      agent: t.agent as string,
      color: t.color as string,
      cwd: strOrNull(t.cwd),
      group: strOrNull(t.group),
      autoStartCommand: strOrNull(t.autoStartCommand),
      layout: strOrNull(t.layout),
    }));
}

type Fields = Omit<WorkspaceTemplate, "id" | "createdAt">;

export const useTemplates = create<{ templates: WorkspaceTemplate[]; create(f: Fields): WorkspaceTemplate; remove(id: string): void }>()((set, get) => ({
  templates: loadTemplates(),
  create(f) {
    const now = Date.now();
    const t: WorkspaceTemplate = { ...f, id: `${now.toString(36)}-${randomBase36(6)}`, createdAt: now, name: f.name.trim() || "Untitled template" };
    const templates = [t, ...get().templates];
    writeJson(KEY, templates);
    set({ templates });
    return t;
  },
  remove(id) {
    const templates = get().templates.filter((t) => t.id !== id);
    writeJson(KEY, templates);
    set({ templates });
  },
}));
