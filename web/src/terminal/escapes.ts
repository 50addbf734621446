// What the page reads from the OSC sequences programs print: clipboard writes (OSC 52), the
// workspace shell's agent hand-off (OSC 1337) and prompt jumps (OSC 133 marks). Pure pieces; the
// terminal view wires them to its emulator.

export const OSC52_MAX_CHARS = 1_000_000;
const NOTICE_GAP_MS = 1000;

/** The text an OSC 52 payload puts on the clipboard, or null for a query, an empty or a broken one. */
export function osc52Text(payload: string): string | null {
  const semi = payload.indexOf(";");
  if (semi < 0) return null;
  const data = payload.slice(semi + 1);
  if (!data || data === "?") return null;
  try {
    const bin = atob(data);
    const bytes = Uint8Array.from(bin, (c) => c.charCodeAt(0));
    const text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
    if (!text || text.length > OSC52_MAX_CHARS) return null;
    return text;
  } catch {
    return null;
  }
}

/** The body of the "Copied by the terminal" notice: the first line, cut, and how many lines follow. */
export function clipboardSummary(text: string): string {
  const lines = text.trim().split(/\r?\n/);
  const first = lines[0].trim();
  const cut = first.length > 60 ? `${first.slice(0, 60)}…` : first;
  const more = lines.length - 1;
  return more > 0 ? `${cut} (+${more} more ${more === 1 ? "line" : "lines"})` : cut;
}

/** At most one notice a second: the newest text that arrives within the second is shown when it ends. */
export class NoticeThrottle {
  private last = -Infinity;
  private pending: string | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private show: (text: string) => void, private now: () => number = Date.now) {}

  push(text: string): void {
    const t = this.now();
    if (t - this.last >= NOTICE_GAP_MS && !this.timer) {
      this.last = t;
      this.show(text);
      return;
    }
    this.pending = text;
    if (this.timer) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      const p = this.pending;
      this.pending = null;
      if (p != null) {
        this.last = this.now();
        this.show(p);
      }
    }, Math.max(0, this.last + NOTICE_GAP_MS - t));
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.pending = null;
  }
}

/** Which agent an OSC 1337 payload hands over, or undefined when the key is not the shell's. */
export function handoffAgent(payload: string): { agent: string | null; rest: string } | undefined {
  if (payload.startsWith("CaldrowClaude=")) return { agent: null, rest: payload.slice("CaldrowClaude=".length) };
  if (payload.startsWith("CaldrowCodex=")) return { agent: "codex", rest: payload.slice("CaldrowCodex=".length) };
  return undefined;
}

function base64Utf8(data: string): string {
  const bin = atob(data);
  return new TextDecoder().decode(Uint8Array.from(bin, (c) => c.charCodeAt(0)));
}

/**
 * Reads "<token>;<Base64 folder>;<Base64 of NUL-terminated arguments>" and answers the folder and
 * arguments only when the view has a token and the printed one equals it (compared in full, so a
 * sequence from an earlier shell or a foreign program opens nothing) and the folder is a full path.
 */
export function parseLaunchPayload(rest: string, token: string | null): { cwd: string; args: string[] } | null {
  if (!token) return null;
  const parts = rest.split(";");
  if (parts.length < 2 || parts[0] !== token) return null;
  try {
    const cwd = base64Utf8(parts[1] ?? "");
    // Only a full path: the back end scans a folder for untrusted settings only when it is one.
    if (!cwd.startsWith("/")) return null;
    const raw = parts[2] ? base64Utf8(parts[2]) : "";
    const args = raw.split("\0");
    if (args[args.length - 1] === "") args.pop();
    return { cwd, args };
  } catch {
    return null;
  }
}

/** The line to scroll to for a prompt jump, or null: marks above (up) or below (down) the viewport's top line. */
export function promptJumpTarget(markLines: number[], top: number, dir: "up" | "down"): number | null {
  const sorted = [...markLines].sort((a, b) => a - b);
  if (dir === "up") {
    const above = sorted.filter((l) => l < top);
    return above.length ? above[above.length - 1] : null;
  }
  return sorted.find((l) => l > top) ?? null;
}

/** Per-session consent to clipboard writes from the terminal: asked once a session, remembered until it ends. */
export type ClipboardConsent = "allowed" | "denied" | "asking";
const consent = new Map<string, ClipboardConsent>();

export function clipboardConsent(id: string): ClipboardConsent | undefined {
  return consent.get(id);
}

export function setClipboardConsent(id: string, value: ClipboardConsent | undefined): void {
  if (value) consent.set(id, value);
  else consent.delete(id);
}
