// The rules of the workspace settings dialog: worktree patterns, environment rows and .env text,
// MCP server rows, and what a save sends.
import type { SettingsSection } from "../state/shellStores";

export const SETTINGS_SECTIONS: { id: SettingsSection; label: string; words: string[] }[] = [
  { id: "general", label: "General", words: [] },
  { id: "agent", label: "Agent & startup", words: ["agent", "startup", "start", "command"] },
  { id: "env", label: "Environment", words: ["environment", "env", "variables", "vars", "export", "dotenv"] },
  { id: "mcp", label: "MCP servers", words: ["mcp", "servers", "tools"] },
  { id: "danger", label: "Danger zone", words: ["danger", "delete", "remove", "archive"] },
];

/** The section of workspace settings a search names ("environment", "env", "mcp", "delete"): the
 *  first whose word one of the query's words begins (from three letters on); general otherwise. */
export function sectionNamedBy(query: string): SettingsSection {
  const typed = query.toLowerCase().split(/\s+/).filter((w) => w.length >= 3);
  const named = SETTINGS_SECTIONS.find((s) => s.words.some((w) => typed.some((t) => w.startsWith(t) || t.startsWith(w))));
  return named?.id ?? "general";
}

export const DEFAULT_COPY = [".env", ".env.*"];

export function parseCopyText(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/[\n,]/)) {
    const p = raw.trim().replace(/^\.\//, "");
    if (!p || p.startsWith("#") || out.includes(p)) continue;
    out.push(p);
  }
  return out;
}

export function copyTextOf(list: string[] | null | undefined): string {
  return (list && list.length ? list : DEFAULT_COPY).join("\n");
}

/** null when the patterns are the default list exactly. */
export function copyValue(text: string): string[] | null {
  const list = parseCopyText(text);
  return list.length === DEFAULT_COPY.length && list.every((p, i) => p === DEFAULT_COPY[i]) ? null : list;
}

export function copyProblem(text: string): string | null {
  for (const p of parseCopyText(text)) {
    if (p.startsWith("/") || p.startsWith("~")) return `“${p}” points outside the repo — patterns are relative to it.`;
    if (p.split("/").includes("..")) return `“${p}” climbs out of the repo (..).`;
  }
  return null;
}

// ---- environment --------------------------------------------------------------------------

export interface EnvRow {
  name: string;
  value: string;
}

const SECRET_WORDS = ["KEY", "TOKEN", "SECRET", "PASS", "PASSWORD", "PWD", "CREDENTIAL", "AUTH", "PRIVATE", "SESSION", "COOKIE", "DSN"];
export function looksSecret(name: string): boolean {
  const up = name.toUpperCase();
  return SECRET_WORDS.some((w) => up.includes(w));
}

const NAME_RE = /^[A-Za-z_][A-Za-z0-9_]*$/;

export function fixedName(name: string): string | null {
  let fixed = name.trim().replace(/[^A-Za-z0-9_]/g, "_");
  if (/^\d/.test(fixed)) fixed = `_${fixed}`;
  return /[A-Za-z0-9]/.test(fixed) ? fixed : null;
}

export interface RowProblem {
  text: string;
  fix?: string;
}

export function envRowProblems(rows: EnvRow[]): (RowProblem | null)[] {
  const seen = new Set<string>();
  return rows.map((r) => {
    const name = r.name.trim();
    if (!name) return r.value.trim() ? { text: "Give the value a name." } : null;
    if (!NAME_RE.test(name)) {
      const fix = fixedName(name);
      return { text: "Names use letters, digits and _ — and don't start with a digit.", ...(fix ? { fix } : {}) };
    }
    if (seen.has(name)) return { text: `${name} is set twice.` };
    seen.add(name);
    return null;
  });
}

export function envMap(rows: EnvRow[]): Record<string, string> {
  const out: Record<string, string> = {};
  for (const r of rows) if (r.name.trim()) out[r.name.trim()] = r.value;
  return out;
}

export function sameMap(a: Record<string, string>, b: Record<string, string>): boolean {
  const ka = Object.keys(a);
  return ka.length === Object.keys(b).length && ka.every((k) => k in b && a[k] === b[k]);
}

export interface DotEnv {
  vars: EnvRow[];
  badNames: string[];
  unclosed: string[];
}

/** Reads .env text: KEY=value lines, quoted values (over several lines), comments dropped. */
export function readDotEnv(text: string): DotEnv {
  const lines = text.replace(/\r\n?/g, "\n").split("\n");
  const out: DotEnv = { vars: [], badNames: [], unclosed: [] };
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i].trim();
    if (!line || line.startsWith("#")) continue;
    const m = /^(?:export\s+)?([A-Za-z_][A-Za-z0-9_.-]*)\s*=\s*(.*)$/.exec(line);
    if (!m) continue;
    const [, name, rest] = m;
    let value: string | null;
    const q = rest[0];
    if (q === '"' || q === "'") {
      let body = rest.slice(1);
      let j = i;
      let end = findClose(body, q);
      while (end < 0 && j + 1 < lines.length) {
        j++;
        body += `\n${lines[j]}`;
        end = findClose(body, q);
      }
      if (end < 0) {
        out.unclosed.push(name);
        continue;
      }
      i = j;
      value = body.slice(0, end);
      if (q === '"') value = value.replace(/\\([n"\\])/g, (_m, c: string) => (c === "n" ? "\n" : c));
    } else {
      value = rest.replace(/\s+#.*$/, "").trim();
    }
    if (/[.-]/.test(name)) {
      out.badNames.push(name);
      continue;
    }
    out.vars.push({ name, value });
  }
  return out;
}

function findClose(body: string, q: string): number {
  for (let k = 0; k < body.length; k++) {
    if (body[k] !== q) continue;
    if (q === "'") return k;
    let slashes = 0;
    for (let b = k - 1; b >= 0 && body[b] === "\\"; b--) slashes++;
    if (slashes % 2 === 0) return k;
  }
  return -1;
}

export function skipNote(env: DotEnv): string {
  const parts: string[] = [];
  if (env.badNames.length) parts.push(`${env.badNames.join(", ")} (names use letters, digits and _)`);
  if (env.unclosed.length) parts.push(`${env.unclosed.join(", ")} (the quote never closes)`);
  return parts.length ? `Skipped ${parts.join("; ")}.` : "";
}

/** Merges imported variables into the rows: empty rows go, equal names take the new value, new names are appended. */
export function mergeEnv(rows: EnvRow[], vars: EnvRow[]): EnvRow[] {
  const out = rows.filter((r) => r.name.trim() || r.value.trim()).map((r) => ({ ...r }));
  for (const v of vars) {
    const hit = out.find((r) => r.name.trim() === v.name);
    if (hit) hit.value = v.value;
    else out.push({ ...v });
  }
  return out;
}

// ---- MCP servers ---------------------------------------------------------------------------

export type McpKind = "stdio" | "http" | "sse";
export interface McpRow {
  name: string;
  kind: McpKind;
  command: string;
  url: string;
  raw: Record<string, unknown>;
}

const quoteWord = (w: string) => (/\s/.test(w) ? `"${w}"` : w);

export function mcpRowsOf(servers: Record<string, unknown>): McpRow[] {
  return Object.entries(servers ?? {}).map(([name, v]) => {
    const raw = v && typeof v === "object" && !Array.isArray(v) ? (v as Record<string, unknown>) : {};
    const kind: McpKind = raw.type === "http" || raw.type === "sse" ? raw.type : typeof raw.url === "string" ? "http" : "stdio";
    const args = Array.isArray(raw.args) ? raw.args.filter((a): a is string => typeof a === "string") : [];
    const command = [typeof raw.command === "string" ? raw.command : "", ...args].filter((w, i) => i > 0 || w).map(quoteWord).join(" ");
    return { name, kind, command, url: typeof raw.url === "string" ? raw.url : "", raw };
  });
}

/** Splits a command into words, honouring double- and single-quoted stretches (no escapes). */
export function splitWords(cmd: string): string[] {
  const out: string[] = [];
  let cur = "";
  let inWord = false;
  let quote: string | null = null;
  for (const c of cmd) {
    if (quote) {
      if (c === quote) quote = null;
      else cur += c;
    } else if (c === '"' || c === "'") {
      quote = c;
      inWord = true;
    } else if (/\s/.test(c)) {
      if (inWord) out.push(cur);
      cur = "";
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) out.push(cur);
  return out;
}

export function mcpObjectOf(rows: McpRow[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const r of rows) {
    const name = r.name.trim();
    if (!name) continue;
    const entry: Record<string, unknown> = { ...r.raw };
    if (r.kind === "stdio") {
      const words = splitWords(r.command);
      if (!words.length) continue;
      entry.type = "stdio";
      entry.command = words[0];
      if (words.length > 1) entry.args = words.slice(1);
      else delete entry.args;
      delete entry.url;
    } else {
      entry.type = r.kind;
      entry.url = r.url.trim();
      delete entry.command;
      delete entry.args;
    }
    out[name] = entry;
  }
  return out;
}

export function mcpRowProblems(rows: McpRow[]): (string | null)[] {
  const seen = new Set<string>();
  return rows.map((r) => {
    const name = r.name.trim();
    const blank = !name && !r.command.trim() && !r.url.trim();
    if (blank) return null;
    if (!name) return "Give the server a name.";
    if (seen.has(name)) return `“${name}” is listed twice.`;
    seen.add(name);
    if (r.kind === "stdio") return r.command.trim() ? null : "Add the command to run.";
    if (!r.url.trim()) return "Add the server URL.";
    return /^https?:\/\/\S+$/i.test(r.url.trim()) ? null : "The URL should start with http:// or https://.";
  });
}
