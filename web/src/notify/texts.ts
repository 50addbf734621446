// The texts of notifications that leave the window (desktop and phone): secrets masked, lengths
// cut, and the builders that turn agent events into a title, a body and push options.
// Lengths are counted in code points throughout.

export const MASK = "••••";

export interface PushOptions {
  priority?: number;
  tags?: string[];
}

export const NEEDS_YOU: PushOptions = { priority: 4 };
export const DONE: PushOptions = { priority: 3 };

export interface BuiltNotification {
  title: string;
  body: string;
  push: PushOptions;
}

const TOKEN_FORMS: RegExp[] = [
  /sk-ant-[\w-]{10,}/g,
  /\bsk-[A-Za-z0-9_-]{20,}/g,
  /\bgh[pousr]_[A-Za-z0-9]{20,}/g,
  /\bgithub_pat_[A-Za-z0-9_]{20,}/g,
  /\bglpat-[A-Za-z0-9_-]{20,}/g,
  /\bxox[abposr]-[A-Za-z0-9-]{10,}/g,
  /\bAKIA[A-Z0-9]{16}\b/g,
  /\bAIza[A-Za-z0-9_-]{30,}/g,
  /\bnpm_[A-Za-z0-9]{30,}/g,
  /\beyJ[\w-]{8,}\.[\w-]{8,}\.[\w-]{8,}/g,
];

const SECRET_NAME = String.raw`[\w.-]*(?:token|secret|passw(?:or)?d|pwd|api[_-]?key|access[_-]?key|private[_-]?key|credential|auth)[\w.-]*`;
const ASSIGNMENT = new RegExp(String.raw`(${SECRET_NAME}['"]?\s*[=:]\s*)("[^"]*"|'[^']*'|[^\s'",;&|]+)`, "gi");
const OPTION = /(--?(?:password|passwd|token|secret|api-key|apikey|auth-token|access-token)\s+)("[^"]*"|'[^']*'|\S+)/gi;

export function maskSecrets(text: string): string {
  let out = text;
  for (const form of TOKEN_FORMS) out = out.replace(form, MASK);
  out = out.replace(/\b(Bearer|Basic|Token)\s+[A-Za-z0-9._~+/=-]{8,}/gi, `$1 ${MASK}`);
  out = out.replace(/(\b[a-z][a-z0-9+.-]*:\/\/[^\s:/@]+:)[^\s@/]+@/gi, `$1${MASK}@`);
  out = out.replace(ASSIGNMENT, (_m, head: string, value: string) => (value === MASK ? head + value : head + MASK));
  out = out.replace(OPTION, `$1${MASK}`);
  out = out.replace(/[A-Za-z0-9+_=-]{32,}/g, (run) => (/[a-z]/.test(run) && /[A-Z]/.test(run) && /\d/.test(run) ? MASK : run));
  return out;
}

const chars = (s: string) => Array.from(s);
export const charLength = (s: string) => chars(s).length;

export function clip(text: string, limit: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  const c = chars(flat);
  if (c.length <= limit) return flat;
  return c.slice(0, Math.max(0, limit - 1)).join("").trimEnd() + "…";
}

export function clipLines(text: string, limit: number): string {
  let out = "";
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.replace(/\s+/g, " ").trim();
    if (!line) continue;
    const used = charLength(out);
    const room = limit - used - (out ? 1 : 0);
    if (room <= 1) break;
    out += (out ? "\n" : "") + clip(line, room);
  }
  return out;
}

export function joinContext(first: string, second?: string | null): string {
  return second ? `${first} · ${second}` : first;
}

export function buildNotification(title: string, context: string, detail: string | null | undefined, push: PushOptions): BuiltNotification {
  const source = detail ? `${context}\n${detail}` : context;
  return { title: clip(maskSecrets(title), 60), body: clipLines(maskSecrets(source), 200), push };
}

let homePrefix: string | null = null;
/** The real home folder, so paths under it read "~" as on the user's own screen. */
export function setNotificationHome(home: string | null): void {
  homePrefix = home ? home.replace(/\/+$/, "") : null;
}

export function tildePath(path: string): string {
  const mac = path.match(/^\/Users\/[^/]+/);
  if (mac) return "~" + path.slice(mac[0].length);
  if (homePrefix && (path === homePrefix || path.startsWith(homePrefix + "/"))) return "~" + path.slice(homePrefix.length);
  return path;
}

export function allowTitle(tool: string, text: string): { title: string; more: string } {
  const prefix = `⏳ Allow ${tool}: `;
  const detail = clip(maskSecrets(text), 400);
  const room = 60 - charLength(prefix) - 1;
  if (charLength(detail) > room) return { title: prefix + clip(detail, room) + "?", more: detail };
  return { title: prefix + detail + "?", more: "" };
}

export function toolLabel(name: string): string {
  const m = name.match(/^mcp__(.+?)__(.+)$/);
  return m ? `${m[1]} ${m[2]}` : name;
}

export interface ToolRequest {
  toolName: string;
  displayName?: string;
  description?: string;
  input: Record<string, unknown>;
}

const str = (v: unknown) => (typeof v === "string" ? v : undefined);

export function approvalNotification(req: ToolRequest, workspace: string, host?: string | null): BuiltNotification {
  const context = joinContext(workspace, host);
  const input = req.input ?? {};
  const shown = toolLabel(req.displayName || req.toolName);
  let title: string;
  let detail: string | undefined;
  if (req.toolName === "AskUserQuestion") {
    const first = Array.isArray(input.questions) ? (input.questions[0] as Record<string, unknown> | undefined) : undefined;
    const question = str(first?.question)?.trim() ?? "";
    const options = Array.isArray(first?.options)
      ? (first!.options as unknown[]).map((o) => str((o as Record<string, unknown>)?.label) ?? "").filter(Boolean).join(" · ")
      : "";
    title = question ? `⏳ Asks: ${question}` : "⏳ Claude has a question";
    detail = [charLength(question) > 51 ? question : "", options].filter(Boolean).join("\n");
  } else if (req.toolName === "ExitPlanMode") {
    const lines = (str(input.plan) ?? "").split("\n").map((l) => l.trim()).filter(Boolean);
    const line = lines.find((l) => !l.startsWith("#")) ?? lines[0] ?? "";
    detail = line.replace(/^[#>*\-\s]+/, "");
    title = "⏳ Plan ready to approve";
  } else if (typeof input.command === "string") {
    const a = allowTitle(toolLabel(req.toolName), input.command.split("\n")[0]);
    title = a.title;
    detail = a.more || str(input.description);
  } else if (typeof input.file_path === "string" || typeof input.notebook_path === "string") {
    const tool = req.toolName === "Write" ? "Write" : req.toolName === "NotebookEdit" ? "NotebookEdit" : "Edit";
    const a = allowTitle(tool, tildePath((str(input.file_path) ?? str(input.notebook_path))!));
    title = a.title;
    detail = a.more;
  } else {
    const value = str(input.url) ?? str(input.query) ?? str(input.pattern);
    if (value !== undefined) {
      const a = allowTitle(shown, value);
      title = a.title;
      detail = a.more || req.description;
    } else {
      title = `⏳ Allow ${shown}?`;
      detail = req.description;
    }
  }
  return buildNotification(title, context, detail || null, NEEDS_YOU);
}

export function finishedNotification(chatTitle: string | null, files: number, workspace: string, host: string | null, lastText: string | null): BuiltNotification {
  const suffix = files > 0 ? ` — ${files} file${files === 1 ? "" : "s"} changed` : "";
  const title = chatTitle
    ? `✓ ${clip(chatTitle, 60 - charLength("✓  done") - charLength(suffix))} done${suffix}`
    : `✓ Claude finished${suffix}`;
  return buildNotification(title, joinContext(workspace, host), lastText, DONE);
}

export function failedNotification(chatTitle: string | null, error: string, workspace: string, host: string | null): BuiltNotification {
  const title = chatTitle ? `⚠ Couldn't finish: ${chatTitle}` : "⚠ Claude couldn't finish";
  return buildNotification(title, joinContext(workspace, host), error.trim().split("\n")[0], NEEDS_YOU);
}

/** An agent that ended by itself while idle: which chat, where, and why: how it ended with the first
 *  of its last words, and the last of them, which usually names the error. */
export function exitedNotification(agent: string, chatTitle: string | null, why: string, workspace: string, host: string | null): BuiltNotification {
  const title = chatTitle ? `⚠ ${agent} ended: ${chatTitle}` : `⚠ ${agent} ended`;
  const lines = why.trim().split("\n");
  const detail = lines.length > 2 ? `${lines[0]}\n${lines.at(-1)}` : lines.join("\n");
  return buildNotification(title, joinContext(workspace, host), detail, NEEDS_YOU);
}

export function filesChanged(calls: { name: string; status: string; input?: Record<string, unknown> }[]): number {
  const paths = new Set<string>();
  for (const c of calls) {
    if (!["Edit", "Write", "MultiEdit", "NotebookEdit"].includes(c.name) || c.status !== "done") continue;
    const p = str(c.input?.file_path) ?? str(c.input?.notebook_path);
    if (p) paths.add(p);
  }
  return paths.size;
}

export function chatTitle(name: string | null | undefined, firstUserMessage: string | null | undefined): string | null {
  const trimmed = (name ?? "").trim();
  if (trimmed && !["claude", "chat", "shell", "zsh", "bash"].includes(trimmed.toLowerCase())) return trimmed;
  const first = clip(firstUserMessage ?? "", 36);
  return first || null;
}

export function promptInTerminal(recent: string): string | null {
  const lines = recent
    .replace(/[│╭╮╰╯─]/g, " ")
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean)
    .slice(-14);
  const text = lines.join("\n");
  const strip = (t: string) => t.replace(/^⏳ /, "");
  let m = text.match(/do you want to make this edit to (.+?)\?/i);
  if (m) return strip(allowTitle("Edit", m[1]).title);
  m = text.match(/do you want to create (.+?)\?/i);
  if (m) return strip(allowTitle("Write", m[1]).title);
  if (/would you like to proceed\?/i.test(text) && /plan/i.test(text)) return "Plan ready to approve";
  const bash = lines.findIndex((l, i) => /^bash command$/i.test(l) && i + 1 < lines.length);
  if (bash >= 0) return strip(allowTitle("Bash", lines[bash + 1]).title);
  for (let i = lines.length - 1; i >= 0; i--) {
    const line = lines[i];
    if (!/\?\s*$/.test(line) || /^❯?\s*\d+\.\s/.test(line)) continue;
    if (/^do you want to proceed\?$/i.test(line)) return null;
    return "Asks: " + line.replace(/^[?❯>›\s]+/, "");
  }
  return null;
}
