// Helpers shared by the workspace views: ordering, group colours, monograms, the colour and agent choices.
import type { WorkspaceView } from "../ipc/commands";

export const GROUP_PALETTE = ["#7c9cff", "#38bdf8", "#8ee5a1", "#ffcf6b", "#ff8fa3", "#b991ff", "#6de3d6", "#ff9a6b"];
export const WORKSPACE_COLORS = ["#7c9cff", "#8ee5a1", "#ffcf6b", "#ff8fa3", "#b991ff", "#6de3d6", "#ff9a6b", "#9ca7bd"];

export interface AgentChoice {
  id: string;
  label: string;
  short: string;
  hint: string;
  beta?: boolean;
}

export const AGENTS: AgentChoice[] = [
  { id: "claude", label: "Claude Code", short: "Claude", hint: "its own login in each workspace" },
  { id: "codex", label: "OpenAI Codex CLI", short: "Codex", hint: "its own login in each workspace", beta: true },
  { id: "cursor", label: "Cursor CLI", short: "Cursor", hint: "its own settings in each workspace", beta: true },
  { id: "aider", label: "Aider", short: "Aider", hint: "runs in the workspace's terminal", beta: true },
  { id: "shell", label: "Plain shell", short: "Shell", hint: "no agent preconfigured" },
];

export function isAgent(id: unknown): boolean {
  return AGENTS.some((a) => a.id === id);
}

/** 32-bit FNV-1a over UTF-16 code units. */
export function fnv1a(text: string): number {
  let h = 2166136261;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h >>> 0;
}

export function groupColor(name: string, explicit?: string | null): string {
  if (explicit) return explicit;
  return GROUP_PALETTE[fnv1a(name) % 8];
}

/** The first letters of a name: of its first two words, else the first two of its one word.
 * Only letters and digits count, so a mark in a name ("Scratch ✎") never shows as one. */
export function monogram(name: string, fallback = "?"): string {
  const t = name.trim();
  if (!t) return fallback;
  const words = t
    .split(/[\s_/-]+/)
    .map((w) => [...w].filter((c) => /[\p{L}\p{N}]/u.test(c)))
    .filter((w) => w.length > 0);
  if (!words.length) return [...t][0];
  const letters = words.length >= 2 ? words[0][0] + words[1][0] : words[0].slice(0, 2).join("");
  return letters.toUpperCase();
}

const collator = new Intl.Collator(undefined, { sensitivity: "base", numeric: true });

export type SortMode = "recent" | "name" | "group" | "custom";

export function sortWorkspaces(list: WorkspaceView[], mode: string, lastFocusedAt: Record<string, number>): WorkspaceView[] {
  const copy = [...list];
  const byName = (a: WorkspaceView, b: WorkspaceView) => collator.compare(a.name, b.name);
  switch (mode) {
    case "custom":
      return copy.sort((a, b) => (a.position ?? 0) - (b.position ?? 0) || a.created_at - b.created_at);
    case "name":
      return copy.sort(byName);
    case "group":
      return copy.sort((a, b) => {
        const ga = a.group || "";
        const gb = b.group || "";
        if (!ga !== !gb) return ga ? -1 : 1;
        return collator.compare(ga, gb) || byName(a, b);
      });
    default: {
      const t = (w: WorkspaceView) => lastFocusedAt[w.id] ?? w.created_at;
      return copy.sort((a, b) => t(b) - t(a));
    }
  }
}

/** Distinct non-empty groups in order of first appearance. */
export function groupsInUse(list: WorkspaceView[]): string[] {
  const out: string[] = [];
  for (const w of list) if (w.group && !out.includes(w.group)) out.push(w.group);
  return out;
}

/** Lower-case; runs outside [a-z0-9._-] become "-"; outer "-" trimmed. */
export function slugOf(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9._-]+/g, "-").replace(/^-+|-+$/g, "");
}

/** Age text: "now", "<m>m", "<h>h", "<d>d", or "" when unknown. */
export function ageText(then: number | null | undefined, now = Date.now()): string {
  if (then == null || !Number.isFinite(then)) return "";
  const s = Math.max(0, now - then) / 1000;
  if (s < 60) return "now";
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

export function plural(n: number, one: string, many: string): string {
  return `${n} ${n === 1 ? one : many}`;
}
