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
const BLOCK_START = /^(\s|[-*+] |\d{1,9}[.)] |>|\|)/;

/**
 * A streaming reply cut into chunks that render separately: cuts fall before a paragraph that follows
 * a blank line, never inside a fenced code block, and never before a line that would continue a list,
 * quote, table or indented block. The chunks joined give the text again.
 */
export function streamChunks(text: string): string[] {
  const lines = text.split("\n");
  const chunks: string[] = [];
  let start = 0;
  let fence: string | null = null;
  let blankSeen = false;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    const f = FENCE.exec(line);
    if (fence) {
      if (f && f[1][0] === fence[0] && f[1].length >= fence.length) fence = null;
      continue;
    }
    if (line.trim() === "") {
      if (i > 0) blankSeen = true;
      continue;
    }
    if (blankSeen && !BLOCK_START.test(line)) {
      chunks.push(lines.slice(start, i).join("\n") + "\n");
      start = i;
    }
    blankSeen = false;
    if (f) fence = f[1];
  }
  chunks.push(lines.slice(start).join("\n"));
  return chunks;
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
