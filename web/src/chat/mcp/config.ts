// The rows of the workspace's MCP server editor and the `mcpServers` object they are saved as.
// Entries keep every member the editor does not own, so hand-written settings survive an edit.
import { isRecord } from "../protocol";
import { chatCommands } from "../chatCommands";

export type McpKind = "stdio" | "http" | "sse";

export interface McpRow {
  name: string;
  kind: McpKind;
  /** The command line as the user types it. */
  command: string;
  url: string;
  /** The entry as read, for carrying unknown members over. */
  raw: Record<string, unknown>;
}

/** Words of a command line: double-quoted runs, single-quoted runs or runs of non-space characters. */
export function splitCommandLine(line: string): string[] {
  const words: string[] = [];
  const re = /"([^"]*)"|'([^']*)'|(\S+)/g;
  let m: RegExpExecArray | null;
  while ((m = re.exec(line))) words.push(m[1] ?? m[2] ?? m[3]);
  return words;
}

const shownWord = (w: string) => (/\s/.test(w) ? `"${w}"` : w);

export function rowOf(name: string, entry: unknown): McpRow {
  const raw = isRecord(entry) ? entry : {};
  const kind: McpKind = raw.type === "http" || raw.type === "sse" ? raw.type : typeof raw.url === "string" ? "http" : "stdio";
  const args = Array.isArray(raw.args) ? raw.args.filter((a): a is string => typeof a === "string") : [];
  const command = typeof raw.command === "string" ? [raw.command, ...args].map(shownWord).join(" ") : "";
  return { name, kind, command, url: typeof raw.url === "string" ? raw.url : "", raw };
}

export function rowsOf(servers: Record<string, unknown>): McpRow[] {
  return Object.entries(servers).map(([name, entry]) => rowOf(name, entry));
}

/** The first problem of each row, or null. */
export function rowProblems(rows: readonly McpRow[]): (string | null)[] {
  const seen = new Set<string>();
  return rows.map((row) => {
    const name = row.name.trim();
    const target = row.kind === "stdio" ? row.command.trim() : row.url.trim();
    if (!name && !target) return null;
    if (!name) return "Give the server a name.";
    if (seen.has(name)) return `“${name}” is listed twice.`;
    seen.add(name);
    if (row.kind === "stdio" && !target) return "Add the command to run.";
    if (row.kind !== "stdio" && !target) return "Add the server URL.";
    if (row.kind !== "stdio" && !/^https?:\/\/\S+$/i.test(target)) return "The URL should start with http:// or https://.";
    return null;
  });
}

/** The `mcpServers` object the rows are written as. */
export function serversOf(rows: readonly McpRow[]): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const row of rows) {
    const name = row.name.trim();
    if (!name) continue;
    const entry: Record<string, unknown> = { ...row.raw };
    if (row.kind === "stdio") {
      const words = splitCommandLine(row.command);
      if (!words.length) continue;
      entry.command = words[0];
      if (words.length > 1) entry.args = words.slice(1);
      else delete entry.args;
      delete entry.url;
    } else {
      const url = row.url.trim();
      if (!url) continue;
      entry.url = url;
      delete entry.command;
      delete entry.args;
    }
    entry.type = row.kind;
    out[name] = entry;
  }
  return out;
}

export function emptyRow(): McpRow {
  return { name: "", kind: "stdio", command: "", url: "", raw: {} };
}

export async function loadMcpRows(workspaceId: string): Promise<McpRow[]> {
  try {
    return rowsOf(await chatCommands.mcpServersRead(workspaceId));
  } catch {
    return [];
  }
}

export function saveMcpRows(workspaceId: string, rows: readonly McpRow[]): Promise<null> {
  return chatCommands.mcpServersWrite(workspaceId, serversOf(rows));
}
