// ACP tool calls as the chat's tool uses and tool results.
import { isObj, nonBlank, str, type Json } from "../adapterKit";

export interface AcpToolCall {
  id: string;
  title: string;
  kind: string;
  name: string;
  status: string;
  rawInput: unknown;
  rawOutput: unknown;
  content: Json[];
  locations: Json[];
  shown: boolean;
  done: boolean;
}

export function newToolCall(id: string): AcpToolCall {
  return {
    id,
    title: "",
    kind: "",
    name: "",
    status: "pending",
    rawInput: undefined,
    rawOutput: undefined,
    content: [],
    locations: [],
    shown: false,
    done: false,
  };
}

/** Copies every field an ACP `tool_call` or `tool_call_update` carries. */
export function applyToolUpdate(call: AcpToolCall, u: Json): void {
  for (const key of ["title", "kind", "name", "status"] as const) {
    if (typeof u[key] === "string") call[key] = u[key];
  }
  if (u.rawInput !== undefined && u.rawInput !== null) call.rawInput = u.rawInput;
  if (u.rawOutput !== undefined && u.rawOutput !== null) call.rawOutput = u.rawOutput;
  if (Array.isArray(u.content)) call.content = u.content.filter(isObj);
  if (Array.isArray(u.locations)) call.locations = u.locations.filter((l: unknown) => isObj(l) && typeof l.path === "string");
}

export function isFinished(call: AcpToolCall): boolean {
  return call.status === "completed" || call.status === "failed";
}

/** The text an ACP content block stands for, or undefined for kinds without text. */
export function blockText(b: unknown): string | undefined {
  if (!isObj(b)) return undefined;
  if (b.type === "text") return str(b.text);
  if (b.type === "resource_link") {
    const label = str(b.title) ?? str(b.name);
    const uri = str(b.uri);
    if (label && uri && label !== uri) return `[${label}](${uri})`;
    return label ?? uri;
  }
  if (b.type === "resource") {
    const r = isObj(b.resource) ? b.resource : {};
    return str(r.text) ?? `[${str(r.uri) ?? ""}]`;
  }
  return undefined;
}

// ---- diffs

export interface PatchHunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  lines: string[];
}

const CONTEXT = 3;

function countLines(text: string): number {
  if (text === "") return 0;
  const lines = text.split("\n");
  return lines[lines.length - 1] === "" ? lines.length - 1 : lines.length;
}

interface DiffMapping {
  tool: { name: string; input: Json };
  structured: Json;
  adds: number;
  dels: number;
}

/** An ACP diff as a Write (no old text) or an Edit of the changed middle with one hunk. */
export function mapDiff(path: string, oldText: string | null, newText: string): DiffMapping {
  if (oldText === null) {
    return {
      tool: { name: "Write", input: { file_path: path, content: newText } },
      structured: { type: "create", filePath: path, content: newText },
      adds: countLines(newText),
      dels: 0,
    };
  }
  const a = oldText.split("\n");
  const b = newText.split("\n");
  let head = 0;
  while (head < a.length && head < b.length && a[head] === b[head]) head++;
  let tail = 0;
  while (tail < a.length - head && tail < b.length - head && a[a.length - 1 - tail] === b[b.length - 1 - tail]) tail++;
  const removed = a.slice(head, a.length - tail);
  const added = b.slice(head, b.length - tail);
  const hunks: PatchHunk[] = [];
  if (removed.length > 0 || added.length > 0) {
    const before = a.slice(Math.max(0, head - CONTEXT), head);
    const after = a.slice(a.length - tail, Math.min(a.length, a.length - tail + CONTEXT));
    const start = head - before.length + 1;
    hunks.push({
      oldStart: start,
      oldLines: before.length + removed.length + after.length,
      newStart: start,
      newLines: before.length + added.length + after.length,
      lines: [
        ...before.map((l) => " " + l),
        ...removed.map((l) => "-" + l),
        ...added.map((l) => "+" + l),
        ...after.map((l) => " " + l),
      ],
    });
  }
  return {
    tool: { name: "Edit", input: { file_path: path, old_string: removed.join("\n"), new_string: added.join("\n") } },
    structured: { filePath: path, structuredPatch: hunks },
    adds: added.length,
    dels: removed.length,
  };
}

interface DiffEntry {
  path: string;
  oldText: string | null;
  newText: string;
}

function diffEntries(call: AcpToolCall): DiffEntry[] {
  return call.content.flatMap((c) =>
    c.type === "diff" && typeof c.path === "string"
      ? [{ path: c.path, oldText: str(c.oldText) ?? null, newText: str(c.newText) ?? "" }]
      : [],
  );
}

// ---- tool uses

export interface MappedTool {
  name: string;
  input: Json;
  /** The structured patch of an edit, shown with its result. */
  structured?: Json;
}

const WEB_SEARCH = /web[_ -]?search|search(ing)? the web|google[_ ]search/i;
const URL_IN_TEXT = /[a-z][a-z0-9+.-]*:\/\/[^\s"'<>)]+/i;

function firstNonBlank(r: Json, keys: string[]): string | undefined {
  for (const k of keys) {
    const v = nonBlank(r[k]);
    if (v !== undefined) return v;
  }
  return undefined;
}

const PATH_KEYS = ["file_path", "path", "absolute_path", "filePath", "uri"];

export function mapToolCall(call: AcpToolCall): MappedTool {
  const r: Json = isObj(call.rawInput) ? call.rawInput : {};
  const loc = call.locations.length > 0 ? str(call.locations[0].path) : undefined;
  const t = call.title;
  switch (call.kind) {
    case "execute": {
      let command: string | undefined = nonBlank(r.command);
      if (command === undefined && Array.isArray(r.command)) command = r.command.map(String).join(" ");
      command ??= str(r.cmd) ?? str(r.script) ?? t;
      const input: Json = { command };
      if (r.description !== undefined) input.description = r.description;
      return { name: "Bash", input };
    }
    case "read":
      return { name: "Read", input: { file_path: loc ?? firstNonBlank(r, PATH_KEYS) ?? t } };
    case "edit": {
      const diff = diffEntries(call)[0];
      const path = () => diff?.path ?? loc ?? firstNonBlank(r, PATH_KEYS) ?? t;
      if (diff && ("old_string" in r || "new_string" in r)) {
        const mapped = mapDiff(diff.path, diff.oldText, diff.newText);
        return {
          name: "Edit",
          input: { file_path: path(), old_string: r.old_string, new_string: r.new_string },
          structured: mapped.structured,
        };
      }
      if (diff) {
        const mapped = mapDiff(diff.path, diff.oldText, diff.newText);
        return { ...mapped.tool, structured: mapped.structured };
      }
      if (typeof r.content === "string") return { name: "Write", input: { file_path: path(), content: r.content } };
      return { name: "Edit", input: { file_path: path() } };
    }
    case "search": {
      if (WEB_SEARCH.test(`${call.name} ${t}`)) return { name: "WebSearch", input: { query: str(r.query) ?? t } };
      const input: Json = { pattern: firstNonBlank(r, ["pattern", "query", "regex", "glob"]) ?? t };
      const where = firstNonBlank(r, ["path", "dir_path", "directory"]) ?? loc;
      if (where !== undefined) input.path = where;
      return { name: "Grep", input };
    }
    case "fetch": {
      const url = nonBlank(r.url) ?? nonBlank(r.uri) ?? URL_IN_TEXT.exec(t)?.[0];
      if (url) return { name: "WebFetch", input: { url, ...(r.prompt !== undefined ? { prompt: r.prompt } : {}) } };
      if (nonBlank(r.query)) return { name: "WebSearch", input: { query: r.query } };
      return { name: "WebFetch", input: { url: t } };
    }
    default: {
      const byKind: Record<string, string> = { delete: "Delete", move: "Move", think: "Think", switch_mode: "Switch mode" };
      const name = call.name.trim() || byKind[call.kind] || "Tool";
      return { name, input: { ...(t !== "" ? { title: t } : {}), ...r } };
    }
  }
}

// ---- tool results

const RAW_KEYS = ["output", "stdout", "stderr", "content", "result", "text", "error", "message"];
const RAW_CUT = 4000;

function rawOutputText(raw: unknown): string {
  if (typeof raw === "string") return raw;
  if (raw === undefined || raw === null) return "";
  if (isObj(raw)) {
    const parts = RAW_KEYS.flatMap((k) => (nonBlank(raw[k]) !== undefined ? [raw[k] as string] : []));
    if (parts.length > 0) return parts.join("\n");
  }
  const json = JSON.stringify(raw);
  return json.length > RAW_CUT ? json.slice(0, RAW_CUT) + "…" : json;
}

export function toolResultContent(call: AcpToolCall): unknown {
  const texts: string[] = [];
  const pictures: Json[] = [];
  for (const c of call.content) {
    if (c.type === "content") {
      const b = c.content;
      if (isObj(b) && b.type === "image" && typeof b.data === "string")
        pictures.push({ type: "image", source: { type: "base64", media_type: str(b.mimeType) ?? "image/png", data: b.data } });
      else {
        const text = blockText(b);
        if (text !== undefined) texts.push(text);
      }
    } else if (c.type === "diff" && typeof c.path === "string") {
      const oldText = str(c.oldText) ?? null;
      const m = mapDiff(c.path, oldText, str(c.newText) ?? "");
      texts.push(`${oldText === null ? "Created" : "Edited"} ${c.path} (+${m.adds} −${m.dels})`);
    }
  }
  let text = texts.join("\n");
  if (text === "") text = rawOutputText(call.rawOutput);
  if (text === "" && call.status === "failed") text = "Failed.";
  return pictures.length > 0 ? [{ type: "text", text }, ...pictures] : text;
}

// ---- plans

export function planTodos(entries: unknown): Json[] {
  if (!Array.isArray(entries)) return [];
  return entries.filter(isObj).flatMap((e) => {
    const content = (str(e.content) ?? "").trim();
    if (content === "") return [];
    const status = e.status === "in_progress" || e.status === "completed" ? e.status : "pending";
    return [{ content, status, activeForm: content }];
  });
}
