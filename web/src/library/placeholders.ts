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
