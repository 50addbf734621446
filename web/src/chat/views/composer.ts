// Rules of the chat composer: slash and @-file suggestions, what taking one does to the message,
// how models and modes are named, and what the send button is.
import { EFFORT_LEVELS, type ModelEntry, type SlashCommand } from "../model";
import { mentionText } from "../operations";
import { modelEntryOf } from "../settings";
import { slashName } from "../../library/placeholders";

export interface SavedPrompt {
  id: string;
  title: string;
  body: string;
  glyph?: string;
}

/** The query of slash mode: the text is "/" and no white space. */
export function slashQuery(text: string): string | null {
  return /^\/\S*$/.test(text) ? text.slice(1).toLowerCase() : null;
}

export type Suggestion =
  | { kind: "prompt"; key: string; label: string; hint: string; glyph?: string; body: string }
  | { kind: "command"; key: string; label: string; hint: string; name: string }
  | { kind: "file"; key: string; label: string; path: string; folder: boolean };

export function slashSuggestions(query: string, prompts: readonly SavedPrompt[], commands: readonly SlashCommand[]): Suggestion[] {
  const ps = prompts
    .filter((p) => p.title.toLowerCase().includes(query) || slashName(p.title).includes(query))
    .slice(0, 6)
    .map((p): Suggestion => ({ kind: "prompt", key: `p:${p.id}`, label: p.title, hint: [...p.body].slice(0, 80).join(""), glyph: p.glyph, body: p.body }));
  const cs = commands
    .filter((c) => c.name.toLowerCase().includes(query))
    .slice(0, 8)
    .map((c): Suggestion => ({ kind: "command", key: `c:${c.name}`, label: `/${c.name}`, hint: c.description ?? "", name: c.name }));
  return [...ps, ...cs];
}

export interface Mention {
  /** Index of the "@". */
  at: number;
  query: string;
  quoted: boolean;
}

const MENTION = /(?:^|\s)@(?:"([^"\n]*)|([\p{L}\p{N}\p{M}_\-./\\()[\]~:]*))$/u;

/** The @-mention the caret stands in, if any. */
export function mentionAt(beforeCaret: string): Mention | null {
  const m = MENTION.exec(beforeCaret);
  if (!m) return null;
  const quoted = m[1] !== undefined;
  const query = quoted ? m[1] : m[2];
  const at = beforeCaret.length - query.length - (quoted ? 2 : 1);
  return { at, query, quoted };
}

/** The message after taking a file for a mention: quoted when it holds a space, folders left open. */
export function applyMention(text: string, caret: number, m: Mention, path: string): { text: string; caret: number } {
  const ins = mentionText(path);
  const next = text.slice(0, m.at) + ins + text.slice(caret);
  return { text: next, caret: m.at + ins.length };
}

/** Inserted text goes after the message less its trailing white space and a line feed. */
export function appendText(current: string, text: string): string {
  const base = current.replace(/\s+$/, "");
  return base ? `${base}\n${text}` : text;
}

// ---- Names ----

export function modelName(id: string | null | undefined, models: readonly ModelEntry[] = []): string {
  if (!id) return "Model";
  const listed = models.find((m) => m.value === id);
  if (listed?.displayName) return listed.displayName;
  const m = /^claude-([a-z]+)-(\d+)(?:-(\d+))?/.exec(id);
  if (m) {
    const family = m[1][0].toUpperCase() + m[1].slice(1);
    return m[3] && m[3].length <= 2 ? `${family} ${m[2]}.${m[3]}` : `${family} ${m[2]}`;
  }
  return id[0].toUpperCase() + id.slice(1);
}

export type ModelFamily = "default" | "opus" | "sonnet" | "haiku" | "other";

/** The family a model's icon goes by: the default entry, opus, sonnet, haiku, or other. */
export function modelFamily(m: Pick<ModelEntry, "value" | "resolvedModel">): ModelFamily {
  if (m.value === "default") return "default";
  const id = `${m.value} ${m.resolvedModel ?? ""}`.toLowerCase();
  return (["opus", "sonnet", "haiku"] as const).find((f) => id.includes(f)) ?? "other";
}

export interface ModelPick {
  rows: { value: string; name: string; description: string; family: ModelFamily; disabled: boolean; checked: boolean }[];
  /** The "Speed" section's hint while the chosen model takes a fast mode, else null. */
  fastHint: string | null;
}

/** The model picker of a chat whose model is `current` (null: none chosen, the default entry). */
export function modelPick(models: readonly ModelEntry[], current: string | null): ModelPick {
  const chosen = modelEntryOf(models, current, null);
  return {
    rows: models.map((m) => ({
      value: m.value,
      name: modelName(m.value, models),
      description: m.description ?? "",
      family: modelFamily(m),
      disabled: !!m.disabled,
      checked: m === chosen,
    })),
    fastHint: chosen?.supportsFastMode ? `Faster ${modelName(chosen.value, models)} — draws usage credits at a higher rate` : null,
  };
}

export interface ModeEntry {
  value: string;
  label: string;
  hint: string;
  danger?: boolean;
  disabled?: boolean;
}

/** The modes of the picker; with `noBypass` (the reason) Bypass is offered only as that reason. */
export function permissionModes(current: string | null, noBypass: string | null = null): ModeEntry[] {
  const cur = current === "manual" ? "default" : current;
  const out: ModeEntry[] = [
    { value: "plan", label: "Plan", hint: "Reads and plans — changes nothing" },
    { value: "default", label: "Ask", hint: "Asks before each edit and command" },
    { value: "acceptEdits", label: "Accept edits", hint: "Edits files freely, asks before commands" },
    { value: "auto", label: "Auto", hint: "Runs what it judges safe without asking" },
  ];
  if (cur === "dontAsk") out.push({ value: "dontAsk", label: "Don't ask", hint: "Declines anything not allowed in advance" });
  if (noBypass) {
    out.push({ value: "bypassPermissions", label: "Bypass permissions", hint: noBypass, disabled: true });
    return out;
  }
  out.push({
    value: "bypassPermissions",
    label: "Bypass permissions",
    hint: cur === "bypassPermissions" ? "Runs everything without asking" : "Runs everything without asking — you confirm first",
    danger: true,
  });
  return out;
}

export function modeChipLabel(mode: string | null): string {
  const cur = mode === "manual" || !mode ? "default" : mode;
  if (cur === "bypassPermissions") return "Bypass";
  return permissionModes(cur).find((m) => m.value === cur)?.label ?? cur;
}

export const EFFORT_LABEL: Record<string, string> = { low: "Low", medium: "Medium", high: "High", xhigh: "xHigh", max: "Max" };
export const EFFORT_HINT: Record<string, string> = {
  low: "Fastest replies, light thinking",
  medium: "Balanced speed and depth",
  high: "Thorough — thinks things through",
  xhigh: "Extended reasoning for hard problems",
  max: "Deepest thinking — slower, uses more",
};

/** The level an arrow key picks: with none set, the middle one (the lower of two middles). */
export function stepEffort(levels: readonly string[], current: string | null, key: string): string | null {
  if (!levels.length) return current;
  const i = current ? levels.indexOf(current) : -1;
  if (key === "Home" || key === "PageDown") return levels[0];
  if (key === "End" || key === "PageUp") return levels[levels.length - 1];
  if (i < 0) return levels[Math.floor((levels.length - 1) / 2)];
  if (key === "ArrowRight" || key === "ArrowUp") return levels[Math.min(levels.length - 1, i + 1)];
  if (key === "ArrowLeft" || key === "ArrowDown") return levels[Math.max(0, i - 1)];
  return current;
}

export interface EffortChip {
  /** The levels the model takes, in order; empty for a model without levels. */
  levels: readonly string[];
  label: string;
  title: string;
  /** How many of the five bars are lit. */
  rank: number;
  model: string;
}

/** The effort chip of a chat, or null when it isn't shown (an unknown model with no effort set). */
export function effortChip(models: readonly ModelEntry[], model: string | null, effort: string | null): EffortChip | null {
  const entry = models.find((m) => m.value === model) ?? models.find((m) => model != null && m.resolvedModel === model) ?? (model == null ? models.find((m) => m.value === "default") : undefined);
  if (!entry && !effort) return null;
  const name = entry?.displayName ?? modelName(model, models);
  const levels = entry && !entry.supportsEffort ? [] : entry?.supportedEffortLevels?.length ? entry.supportedEffortLevels : EFFORT_LEVELS;
  if (!levels.length) return { levels, label: "No effort", title: `${name} doesn't take an effort level`, rank: 0, model: name };
  return {
    levels,
    label: effort ? (EFFORT_LABEL[effort] ?? effort) : "Default",
    title: "Effort — how hard Claude thinks before answering",
    rank: effort ? EFFORT_LEVELS.indexOf(effort as (typeof EFFORT_LEVELS)[number]) + 1 : 0,
    model: name,
  };
}

/**
 * Holds a level being picked and commits it once: after `delay` ms without a change, or at once on
 * flush. Committing the level the chat already has sends nothing.
 */
export function effortCommitter(current: () => string | null, commit: (level: string) => void, delay = 400) {
  let draft: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const flush = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    const level = draft;
    draft = null;
    if (level != null && level !== current()) commit(level);
  };
  return {
    draft: () => draft ?? current(),
    set(level: string, later: boolean) {
      draft = level;
      if (timer) clearTimeout(timer);
      timer = null;
      if (later) timer = setTimeout(flush, delay);
      else flush();
    },
    flush,
  };
}

export type SendButton = { kind: "stop"; busy: boolean } | { kind: "send"; title: string; disabled: boolean };

export function sendButton(working: boolean, text: string, pictures: number, askPending: boolean): SendButton {
  if (working && text === "" && pictures === 0) return { kind: "stop", busy: !askPending };
  return { kind: "send", title: working ? "Send — runs after the current turn" : "Send (Enter)", disabled: text.trim() === "" && pictures === 0 };
}
