// Saved prompts: texts for the agent kept in the page's local storage, with usage counts.
import { create } from "zustand";
import { isRecord, readJson, storeKey, writeJson } from "../lib/storage";
import { randomBase36 } from "../lib/ids";
import { importedList } from "./importExport";
import { deliverText } from "./delivery";

export const PROMPTS_KEY = storeKey("caldrow.prompts.v1", "Prompts");

export interface Prompt {
  id: string;
  title: string;
  body: string;
  glyph?: string;
  createdAt: number;
  updatedAt: number;
  uses?: number;
  lastUsedAt?: number;
}

export const SEED_PROMPTS: Prompt[] = [
  { id: "seed-review", glyph: "🔍", title: "Review staged diff", body: "Review the staged changes. Call out bugs, security issues, and any regressions. Don't fix yet — just findings." },
  { id: "seed-tests", glyph: "🧪", title: "Write tests for current file", body: "Write tests for the file I'm currently in. Cover the golden path plus the obvious edge cases. Match the test style of the existing suite." },
  { id: "seed-explain", glyph: "📖", title: "Explain this file", body: "Walk me through what this file does, top to bottom. What's the central abstraction, what gotchas should I know about, and how does it connect to the rest of the codebase?" },
  { id: "seed-fix", glyph: "🛠", title: "Fix without breaking things", body: "Find the root cause and fix it. Don't add backwards-compat shims, don't refactor surrounding code, don't add tests unless the bug isn't reproducible without them." },
].map((p) => ({ ...p, createdAt: 0, updatedAt: 0 }));

export function loadPrompts(): Prompt[] {
  const v = readJson(PROMPTS_KEY);
  if (!Array.isArray(v)) return SEED_PROMPTS.map((p) => ({ ...p }));
  return v.filter((p): p is Prompt => isRecord(p) && typeof p.id === "string" && typeof p.title === "string" && typeof p.body === "string");
}

export function newPromptId(now = Date.now()): string {
  return `${now.toString(36)}-${randomBase36(6)}`;
}

const trimGlyph = (g: string | undefined) => (g && g.trim() ? g.trim() : undefined);
const titleOr = (t: string) => t.trim() || "Untitled prompt";

function withGlyph(p: Prompt, glyph: string | undefined): Prompt {
  const out = { ...p };
  if (glyph) out.glyph = glyph;
  else delete out.glyph;
  return out;
}

interface PromptStore {
  prompts: Prompt[];
  create(p: { title: string; body: string; glyph?: string }): Prompt;
  update(id: string, fields: Partial<Pick<Prompt, "title" | "body" | "glyph">>): void;
  remove(id: string): void;
  duplicate(id: string): Prompt | null;
  markUsed(id: string): void;
  exportJson(): string;
  importJson(text: string): { added: number; skipped: number };
  insertIntoActiveSession(prompt: Prompt, send: boolean, sessionId?: string | null): void;
}

export const usePrompts = create<PromptStore>()((set, get) => {
  const save = (prompts: Prompt[]) => {
    writeJson(PROMPTS_KEY, prompts);
    set({ prompts });
  };
  return {
    prompts: loadPrompts(),
    create({ title, body, glyph }) {
      const now = Date.now();
      const p = withGlyph({ id: newPromptId(now), title: titleOr(title), body, createdAt: now, updatedAt: now }, trimGlyph(glyph));
      save([p, ...get().prompts]);
      return p;
    },
    update(id, fields) {
      save(
        get().prompts.map((p) => {
          if (p.id !== id) return p;
          const next = { ...p, title: fields.title ?? p.title, body: fields.body ?? p.body, updatedAt: Date.now() };
          return "glyph" in fields ? withGlyph(next, trimGlyph(fields.glyph)) : next;
        }),
      );
    },
    remove(id) {
      save(get().prompts.filter((p) => p.id !== id));
    },
    duplicate(id) {
      const list = get().prompts;
      const i = list.findIndex((p) => p.id === id);
      if (i < 0) return null;
      const now = Date.now();
      const copy = withGlyph({ id: newPromptId(now), title: `${list[i].title} copy`, body: list[i].body, createdAt: now, updatedAt: now }, list[i].glyph);
      save([...list.slice(0, i + 1), copy, ...list.slice(i + 1)]);
      return copy;
    },
    markUsed(id) {
      save(get().prompts.map((p) => (p.id === id ? { ...p, uses: (p.uses ?? 0) + 1, lastUsedAt: Date.now() } : p)));
    },
    exportJson() {
      const prompts = get().prompts.map((p) => ({ title: p.title, body: p.body, ...(p.glyph ? { glyph: p.glyph } : {}) }));
      return JSON.stringify({ version: 1, prompts }, null, 2);
    },
    importJson(text) {
      const list = importedList(text, "prompts", "No prompts in that JSON.");
      const valid = list.filter((x): x is { title: string; body: string; glyph?: unknown } => isRecord(x) && typeof x.title === "string" && typeof x.body === "string" && x.body.trim() !== "");
      if (list.length > 0 && valid.length === 0) throw new Error("Each prompt needs a title and a body.");
      const seen = new Set(get().prompts.map((p) => `${p.title.trim()}\n${p.body}`));
      const now = Date.now();
      const added: Prompt[] = [];
      for (const x of valid) {
        const key = `${x.title.trim()}\n${x.body}`;
        if (seen.has(key)) continue;
        seen.add(key);
        added.push(withGlyph({ id: newPromptId(now), title: titleOr(x.title), body: x.body, createdAt: now, updatedAt: now }, trimGlyph(typeof x.glyph === "string" ? x.glyph : undefined)));
      }
      if (added.length) save([...added, ...get().prompts]);
      return { added: added.length, skipped: list.length - added.length };
    },
    insertIntoActiveSession(prompt, send, sessionId) {
      get().markUsed(prompt.id);
      void deliverText(sessionId ?? null, prompt.body, send);
    },
  };
});

export function resetPromptsForTests(): void {
  usePrompts.setState({ prompts: loadPrompts() });
}
