// Text rules of the chat views: relative times, streaming chunks, quoting, and making hidden
// characters in texts the user approves visible.

const MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"];

/**
 * "just now", "5m ago", "3h ago", "2d ago", else the local date ("Mar 4", with the year when it
 * differs); nothing for a time that isn't known (missing, zero or not a number).
 */
export function relativeTime(ms: number | null | undefined, now = Date.now()): string {
  if (typeof ms !== "number" || !Number.isFinite(ms) || ms <= 0) return "";
  const s = Math.max(0, Math.floor((now - ms) / 1000));
  if (s < 60) return "just now";
  if (s < 3600) return `${Math.floor(s / 60)}m ago`;
  if (s < 86400) return `${Math.floor(s / 3600)}h ago`;
  if (s < 7 * 86400) return `${Math.floor(s / 86400)}d ago`;
  const d = new Date(ms);
  const base = `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  return d.getFullYear() === new Date(now).getFullYear() ? base : `${base}, ${d.getFullYear()}`;
}

/** Elapsed time of a turn: "42s", "3m 5s", "1h 12m". */
export function turnElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${s % 60}s`;
  return `${Math.floor(s / 3600)}h ${Math.floor((s % 3600) / 60)}m`;
}

/** "950", "1.2k", "12k". */
export function turnTokens(n: number): string {
  if (n < 1000) return String(n);
  if (n < 10000) return `${(n / 1000).toFixed(1)}k`;
  return `${Math.round(n / 1000)}k`;
}

const FENCE = /^ {0,3}(`{3,}|~{3,})/;
const FENCE_CLOSE = /^ {0,3}(`{3,}|~{3,})[ \t]*$/;
// An opener at the line's start whose info string holds no escapes or entities, so the language
// the Markdown would read from it is its first word as written.
const PLAIN_OPENER = /^(?:(`{3,})([^`\\&]*)|(~{3,})([^\\&]*))$/;
const BLOCK_START = /^(\s|[-*+] |\d{1,9}[.)] |>|\|)/;
/** Finished chunks are handed out in groups of this many, each group the same array once full. */
export const CHUNK_GROUP = 64;
/** How much of the end of a growing reply is compared to tell it still is the same reply. */
const SEAM = 256;

/** An open fenced code block that began a chunk, as the Markdown would draw it so far. */
export interface OpenFence {
  /** The language named on the opening line, or "" for none. */
  lang: string;
  /** Where the code starts in the chunk (after the opening line's line break), or the chunk's length. */
  bodyAt: number;
}

export interface StreamChunks {
  /** The chunks in groups of `CHUNK_GROUP`, the last one still growing: a full group of finished
   *  chunks is the same array from then on. */
  groups: readonly (readonly string[])[];
  /** Set when the last chunk is a fenced code block still open. */
  fence: OpenFence | null;
}

interface ScanState {
  /** Where the current chunk starts. */
  start: number;
  fence: string | null;
  blankSeen: boolean;
  /** The open fence began the current chunk at the start of a line. */
  fenceOpens: OpenFence | null;
  /** The next line that isn't blank starts a chunk. */
  cutNext: boolean;
}

/**
 * Cuts a streaming reply into chunks that render separately: cuts fall before a paragraph that
 * follows a blank line and after a fenced code block that began a chunk, never inside a fenced code
 * block, and never before a line that would continue a list, quote, table or indented block. The
 * chunks joined give the text again. A reply only grows while it streams, so each call reads only
 * the lines that arrived since the last one (and the unfinished last line again): the cost of a
 * whole stream is linear in its length, and finished chunks keep their identity.
 */
export class StreamChunker {
  private text = "";
  /** The first line not yet read to its end. */
  private pos = 0;
  private state: ScanState = { start: 0, fence: null, blankSeen: false, fenceOpens: null, cutNext: false };
  private groups: string[][] = [];

  /** The chunks of `text`; with `grew`, the caller knows `text` is the last one with more at its end,
   *  so only the end of what was read before is compared. */
  scan(text: string, grew = false): StreamChunks {
    const before = this.text.length;
    const same = grew && text.length >= before ? text.startsWith(this.text.slice(-SEAM), Math.max(0, before - SEAM)) : text.startsWith(this.text);
    if (!same) this.reset();
    this.text = text;
    for (let nl = text.indexOf("\n", this.pos); nl >= 0; nl = text.indexOf("\n", this.pos)) {
      const cut = step(this.state, text, this.pos, nl);
      this.pos = nl + 1;
      if (cut >= 0) this.finish(text.slice(this.state.start, cut), cut);
    }
    // The unfinished last line is read on a copy of the state: what it turns out to be can change.
    const s = { ...this.state };
    const groups = this.groups.slice();
    const cut = this.pos < text.length ? step(s, text, this.pos, text.length) : -1;
    if (cut >= 0) pushChunk(groups, text.slice(this.state.start, cut));
    const tail = text.slice(cut >= 0 ? cut : this.state.start);
    if (tail || !groups.length) pushChunk(groups, tail);
    return { groups, fence: s.fence ? s.fenceOpens : null };
  }

  private finish(chunk: string, next: number): void {
    const groups = this.groups.slice();
    pushChunk(groups, chunk);
    this.groups = groups;
    this.state.start = next;
  }

  private reset(): void {
    this.text = "";
    this.pos = 0;
    this.state = { start: 0, fence: null, blankSeen: false, fenceOpens: null, cutNext: false };
    this.groups = [];
  }
}

function pushChunk(groups: string[][], chunk: string): void {
  const last = groups[groups.length - 1];
  if (last && last.length < CHUNK_GROUP) groups[groups.length - 1] = [...last, chunk];
  else groups.push([chunk]);
}

/**
 * Reads the line text[at, end) (end is its line break or the text's end) and answers whether a new
 * chunk starts with it (its start), or -1.
 */
function step(s: ScanState, text: string, at: number, end: number): number {
  const line = text.slice(at, end);
  if (s.fence) {
    const close = FENCE_CLOSE.exec(line);
    if (!close || close[1][0] !== s.fence[0] || close[1].length < s.fence.length) return -1;
    s.fence = null;
    // A fence that began its chunk ends it too: whatever follows is a block of its own.
    s.cutNext = s.fenceOpens != null;
    s.fenceOpens = null;
    return -1;
  }
  if (line.trim() === "") {
    if (at > 0) s.blankSeen = true;
    return -1;
  }
  const cut = s.cutNext || (s.blankSeen && !BLOCK_START.test(line)) ? at : -1;
  s.blankSeen = false;
  s.cutNext = false;
  const f = FENCE.exec(line);
  if (f) {
    s.fence = f[1];
    const plain = cut === at || s.start === at ? PLAIN_OPENER.exec(line) : null;
    s.fenceOpens = plain ? { lang: (plain[2] ?? plain[4]).trim().split(/[ \t]/)[0], bodyAt: Math.min(end + 1, text.length) - at } : null;
  }
  return cut;
}

/** A whole text cut as a streaming reply is. */
export function streamChunks(text: string): string[] {
  return new StreamChunker().scan(text).groups.flat();
}

/** The quoted form of a text inserted into the composer. */
export function quoteText(text: string): string {
  return (
    text
      .replace(/\s+$/, "")
      .split("\n")
      .map((l) => (l.trim() === "" ? ">" : `> ${l}`))
      .join("\n") + "\n\n"
  );
}

// ---- Hidden characters ----

const INVISIBLE_RANGES: Array<[number, number]> = [
  [0x0, 0x8], [0xb, 0x1f], [0x7f, 0x9f], [0xad, 0xad], [0x34f, 0x34f], [0x61c, 0x61c], [0x115f, 0x1160],
  [0x17b4, 0x17b5], [0x180b, 0x180f], [0x200b, 0x200f], [0x202a, 0x202e], [0x2060, 0x2064], [0x2066, 0x206f],
  [0x3164, 0x3164], [0xfe00, 0xfe0f], [0xfeff, 0xfeff], [0xffa0, 0xffa0], [0xfff9, 0xfffb], [0xe0000, 0xe01ef],
];
const SHORT_NAMES: Record<number, string> = {
  0x0: "NUL", 0x8: "BS", 0xd: "CR", 0x1b: "ESC", 0x7f: "DEL", 0xad: "SHY", 0x61c: "ALM", 0x200b: "ZWSP", 0x200c: "ZWNJ",
  0x200d: "ZWJ", 0x200e: "LRM", 0x200f: "RLM", 0x202a: "LRE", 0x202b: "RLE", 0x202c: "PDF", 0x202d: "LRO", 0x202e: "RLO",
  0x2060: "WJ", 0x2066: "LRI", 0x2067: "RLI", 0x2068: "FSI", 0x2069: "PDI", 0xfeff: "BOM",
};

export function isInvisible(cp: number): boolean {
  return INVISIBLE_RANGES.some(([a, b]) => cp >= a && cp <= b);
}

const codeOf = (cp: number) => "U+" + cp.toString(16).toUpperCase().padStart(4, "0");

export type VisiblePart =
  | { t: "text"; text: string }
  | { t: "token"; label: string; tip: string }
  | { t: "br" };

/** A command or argument split into plain text and marked tokens for what the eye would miss. */
export function visibleParts(text: string): VisiblePart[] {
  const lines = text.split("\n");
  const out: VisiblePart[] = [];
  const blank = (l: string) => /^[ \t]*$/.test(l);
  let i = 0;
  while (i < lines.length) {
    let j = i;
    while (j < lines.length && blank(lines[j])) j++;
    if (j - i >= 3) {
      out.push({ t: "token", label: `${j - i} blank lines`, tip: "Blank lines that could push the rest out of sight" });
      if (j < lines.length) out.push({ t: "br" });
      i = j;
      continue;
    }
    const line = lines[i];
    let plain = "";
    const flush = () => {
      if (plain) out.push({ t: "text", text: plain });
      plain = "";
    };
    const chars = [...line];
    for (let k = 0; k < chars.length; k++) {
      const ch = chars[k];
      if (ch === " " || ch === "\t") {
        let m = k;
        while (m < chars.length && (chars[m] === " " || chars[m] === "\t")) m++;
        if (m - k >= 24) {
          flush();
          out.push({ t: "token", label: `${m - k} spaces`, tip: "A long run of spaces is here" });
        } else plain += chars.slice(k, m).join("");
        k = m - 1;
        continue;
      }
      const cp = ch.codePointAt(0)!;
      if (isInvisible(cp)) {
        flush();
        out.push({ t: "token", label: SHORT_NAMES[cp] ?? codeOf(cp), tip: `An invisible character (${codeOf(cp)}) is here` });
      } else plain += ch;
    }
    flush();
    if (i < lines.length - 1) out.push({ t: "br" });
    i++;
  }
  return out;
}

/** An argument value as shown on a permission card. */
export function argumentText(v: unknown): string {
  const s = typeof v === "string" ? v : JSON.stringify(v) ?? String(v);
  const chars = [...s];
  return chars.length > 600 ? `${chars.slice(0, 600).join("")}… (${chars.length - 600} more characters)` : s;
}

/** Addresses with the HTTP or HTTPS scheme inside a notice. */
export function splitLinks(text: string): Array<{ text: string; href?: string }> {
  const out: Array<{ text: string; href?: string }> = [];
  const re = /https?:\/\/[^\s<>"']+/g;
  let last = 0;
  for (let m = re.exec(text); m; m = re.exec(text)) {
    const href = m[0].replace(/[.,;:!?)\]]+$/, "");
    if (!href.includes("://") || href.endsWith("://")) continue;
    if (m.index > last) out.push({ text: text.slice(last, m.index) });
    out.push({ text: href, href });
    last = m.index + href.length;
    re.lastIndex = last;
  }
  if (last < text.length) out.push({ text: text.slice(last) });
  return out;
}
