// Folder completion: which folder to list for a typed path and which sub-folders to offer.

export interface CompletionQuery {
  parent: string;
  prefix: string;
}

/** Splits at the last "/"; text without "/" completes only when it is exactly "~". */
export function completionQuery(text: string): CompletionQuery | null {
  const i = text.lastIndexOf("/");
  if (i < 0) return text === "~" ? { parent: "~", prefix: "" } : null;
  return { parent: i === 0 ? "/" : text.slice(0, i), prefix: text.slice(i + 1) };
}

export interface Suggestion {
  name: string;
  path: string;
}

/** Names starting with the prefix (ignoring case), not equal to it, first 8, as "<parent>/<name>/". */
export function suggestionsFor(q: CompletionQuery, names: string[]): Suggestion[] {
  const p = q.prefix.toLowerCase();
  const base = q.parent.endsWith("/") ? q.parent : q.parent + "/";
  return names
    .filter((n) => n.toLowerCase().startsWith(p) && n.toLowerCase() !== p)
    .slice(0, 8)
    .map((name) => ({ name, path: `${base}${name}/` }));
}
