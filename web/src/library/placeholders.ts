// Placeholders shared by prompts and snippets: {{name}} or {{name:default}}, filled before sending.

export interface Placeholder {
  name: string;
  def: string;
}

const RE = /\{\{\s*([A-Za-z_][A-Za-z0-9_.-]*)\s*(?::([^}]*))?\}\}/g;

/** Placeholders in order of first appearance; a later default fills a name first seen without one. */
export function placeholdersOf(text: string): Placeholder[] {
  const out: Placeholder[] = [];
  for (const m of text.matchAll(RE)) {
    const found = out.find((p) => p.name === m[1]);
    if (!found) out.push({ name: m[1], def: m[2] ?? "" });
    else if (!found.def && m[2] !== undefined) found.def = m[2];
  }
  return out;
}

/** Fills each placeholder with its value, else its trimmed default, else leaves it as written. */
export function fillPlaceholders(text: string, values: Record<string, string>): string {
  return text.replace(RE, (whole, name: string, def?: string) => {
    const v = values[name];
    if (v) return v;
    const d = (def ?? "").trim();
    return d || whole;
  });
}

/** A text cut at its placeholders, for showing each by its name (or a value given for it). */
export type TextPart = { text: string } | { hole: Placeholder; value: string };

export function textParts(text: string, values: Record<string, string> = {}): TextPart[] {
  const holes = placeholdersOf(text);
  const parts: TextPart[] = [];
  let at = 0;
  for (const m of text.matchAll(RE)) {
    if (m.index! > at) parts.push({ text: text.slice(at, m.index) });
    parts.push({ hole: holes.find((h) => h.name === m[1])!, value: values[m[1]] ?? "" });
    at = m.index! + m[0].length;
  }
  if (at < text.length) parts.push({ text: text.slice(at) });
  return parts;
}

/** "/" + the title as a slug: lower case, accents dropped, other runs become "-". */
export function slashName(title: string): string {
  const slug = title
    .toLowerCase()
    .normalize("NFKD")
    .replace(/\p{M}/gu, "")
    .replace(/[^a-z0-9]+/g, "-")
    .replace(/^-+|-+$/g, "");
  return `/${slug || "prompt"}`;
}

export function countText(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}
