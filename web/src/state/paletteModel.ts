// The command palette's items and how a query turns them into sections. Areas register their own
// items (workspaces, sessions and commands here; hosts, chats, boards and usage in their own code).
import { fuzzyMatch } from "../lib/fuzzy";
import { readJson, stringArray, writeJson } from "../lib/storage";
import type { DisplayState } from "./displayState";

export type SectionId = "workspaces" | "waiting" | "sessions" | "hosts" | "commands";

export interface PaletteAction {
  label: string;
  run: () => void;
}

export interface PaletteItem {
  key: string;
  section: SectionId;
  label: string;
  sub?: string;
  keywords?: string[];
  dot?: DisplayState;
  color?: string;
  hint?: string;
  /** Runs the item; `query` is what the palette's search held (the words that found it). */
  run: (query?: string) => void;
  mod?: PaletteAction;
  alt?: PaletteAction;
}

type Provider = () => PaletteItem[];
const providers = new Map<string, Provider>();

/** An area adds its items (replacing what it registered before); answers the remover. */
export function registerPaletteItems(area: string, provider: Provider): () => void {
  providers.set(area, provider);
  return () => {
    if (providers.get(area) === provider) providers.delete(area);
  };
}

export function collectPaletteItems(): PaletteItem[] {
  const out: PaletteItem[] = [];
  for (const p of providers.values()) {
    try {
      out.push(...p());
    } catch (error) {
      console.error("palette items failed:", error);
    }
  }
  return out;
}

// ---- recents -------------------------------------------------------------------------------

export const RECENT_KEY = "caldrow.palette.recent.v1";
const RECENT_MAX = 8;

export function loadRecent(): string[] {
  return stringArray(readJson(RECENT_KEY)).slice(0, RECENT_MAX);
}

export function recordRecent(key: string): void {
  if (key === "c:close") return;
  writeJson(RECENT_KEY, [key, ...loadRecent().filter((k) => k !== key)].slice(0, RECENT_MAX));
}

// ---- sections ------------------------------------------------------------------------------

export interface Scored {
  item: PaletteItem;
  score: number;
  positions: number[];
}

export interface Section {
  id: string;
  title: string;
  rows: Scored[];
}

const TITLES: Record<SectionId | "recent", string> = {
  waiting: "Waiting on you",
  recent: "Recent",
  workspaces: "Workspaces",
  sessions: "Sessions",
  hosts: "Hosts",
  commands: "Commands",
};

const plain = (item: PaletteItem): Scored => ({ item, score: 0, positions: [] });

/** Parses the input: a leading ">" switches to commands only. */
export function parseInput(input: string, commandsOnly: boolean): { query: string; commandsOnly: boolean } {
  if (!commandsOnly && input.startsWith(">")) return { query: input.slice(1).trim(), commandsOnly: true };
  return { query: input.trim(), commandsOnly };
}

export function buildSections(items: PaletteItem[], query: string, commandsOnly: boolean, recent: string[]): Section[] {
  const score = (list: PaletteItem[]) =>
    list
      .map((item) => {
        const m = fuzzyMatch(query, item.label, [item.sub, ...(item.keywords ?? [])]);
        return m ? { item, score: m.score, positions: m.positions } : null;
      })
      .filter((x): x is Scored => !!x)
      .sort((a, b) => b.score - a.score);
  const of = (id: SectionId) => items.filter((i) => i.section === id);
  if (commandsOnly) {
    const rows = query ? score(of("commands")).slice(0, 99) : of("commands").slice(0, 99).map(plain);
    return rows.length ? [{ id: "commands", title: TITLES.commands, rows }] : [];
  }
  if (!query) {
    const recentItems = recent.map((k) => items.find((i) => i.key === k)).filter((i): i is PaletteItem => !!i).slice(0, 4);
    const taken = new Set(recentItems.map((i) => i.key));
    const rest = (id: SectionId, n: number) => of(id).filter((i) => !taken.has(i.key)).slice(0, n).map(plain);
    const sections: Section[] = [
      { id: "waiting", title: TITLES.waiting, rows: rest("waiting", 6) },
      { id: "recent", title: TITLES.recent, rows: recentItems.map(plain) },
      { id: "workspaces", title: TITLES.workspaces, rows: rest("workspaces", 6) },
      { id: "commands", title: TITLES.commands, rows: rest("commands", 4) },
    ];
    return sections.filter((s) => s.rows.length);
  }
  const limits: [SectionId, number][] = [["workspaces", 8], ["waiting", 6], ["sessions", 6], ["hosts", 6], ["commands", 8]];
  const found = limits
    .map(([id, n]) => ({ id, title: TITLES[id], rows: score(of(id)).slice(0, n) }))
    .filter((s) => s.rows.length)
    .sort((a, b) => b.rows[0].score - a.rows[0].score);
  if (found.length) return found;
  const near = nearCommands(of("commands"), query);
  return near.length ? [{ id: NEAR_SECTION, title: TITLES.commands, rows: near.slice(0, 8).map(plain) }] : [];
}

/** The section of commands that only come close to a query nothing matched. */
export const NEAR_SECTION = "near";

const wordsOf = (text: string) => text.toLowerCase().split(/[^\p{L}\p{N}]+/u).filter((w) => w.length >= 3);

/**
 * Commands a search that found nothing still comes close to: each query word either matches as the
 * search does or begins with one of the command's words ("environment" with "env").
 */
function nearCommands(commands: PaletteItem[], query: string): PaletteItem[] {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  return commands.filter((item) => {
    const own = [item.label, item.sub ?? "", ...(item.keywords ?? [])].flatMap(wordsOf);
    return words.every((q) => own.some((w) => q.startsWith(w)) || fuzzyMatch(q, item.label, [item.sub, ...(item.keywords ?? [])]));
  });
}
