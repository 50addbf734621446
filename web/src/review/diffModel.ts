// The review's reading of a git_changes answer: files, display rows, hunks (their text exactly as
// the hunk and line commands take it back), signatures and commit subjects. Pure functions.
import type { GitChanges } from "../ipc/commands";

export type LineKind = "header" | "hunk" | "add" | "del" | "ctx" | "note";
export type Stage = "none" | "part" | "all" | "conflict";
export type Side = "staged" | "unstaged";
export type Whole = "new" | "deleted" | "renamed" | "binary" | "unsplit" | null;

export interface DiffFile {
  path: string;
  lines: string[];
  adds: number;
  dels: number;
}

export interface ReviewFile {
  path: string;
  status: string;
  xy: string;
  lines: string[];
  adds: number;
  dels: number;
  stage: Stage;
  staged: string[] | null;
  unstaged: string[] | null;
  binary: boolean;
}

/** A file the change takes away (staged or not); a conflict is shown as one instead. */
export const isDeleted = (f: ReviewFile) => f.stage !== "conflict" && f.xy.includes("D");

// The back end reads diffs as UTF-8 and replaces what isn't; staging and reverting still work on
// the file's own bytes, which a row showing the replacement character should say.
export const NOT_UTF8_MARK = "\uFFFD";
export const NOT_UTF8_HINT = "shown as UTF-8; the file's bytes are kept";

export interface ReviewRow {
  kind: "hunk" | "note" | "add" | "del" | "ctx";
  oldNo: number | null;
  newNo: number | null;
  text: string;
}

export interface ReviewHunk {
  row: number;
  text: string;
  side: Side;
  whole: Whole;
}

export interface SectionLabel {
  row: number;
  side: Side;
  hunks: number;
}

export const ROW_LIMIT = 4000;

export const WHOLE_LABELS: Record<Exclude<Whole, null>, string> = {
  new: "New file",
  deleted: "Deleted file",
  renamed: "Renamed",
  binary: "Binary",
  unsplit: "Whole file",
};

const HUNK_HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

export function parseHunkHeader(line: string): { oldStart: number; oldCount: number; newStart: number; newCount: number } | null {
  const m = HUNK_HEADER.exec(line);
  if (!m) return null;
  return {
    oldStart: Number(m[1]),
    oldCount: m[2] === undefined ? 1 : Number(m[2]),
    newStart: Number(m[3]),
    newCount: m[4] === undefined ? 1 : Number(m[4]),
  };
}

export function classifyDiffLines(lines: string[]): LineKind[] {
  let oldLeft = 0;
  let newLeft = 0;
  return lines.map((line) => {
    if (oldLeft > 0 || newLeft > 0) {
      if (line.startsWith("+")) return newLeft--, "add";
      if (line.startsWith("-")) return oldLeft--, "del";
      if (line.startsWith(" ") || line === "") return oldLeft--, newLeft--, "ctx";
      if (line.startsWith("\\")) return "note";
      oldLeft = 0;
      newLeft = 0;
    }
    const header = parseHunkHeader(line);
    if (header) {
      oldLeft = header.oldCount;
      newLeft = header.newCount;
      return "hunk";
    }
    if (line.startsWith("\\") || line.startsWith("Binary files")) return "note";
    return "header";
  });
}

/** The "diff --git" header line git writes for a path: plain, or C-quoted when the name needs it. */
function quoted(prefix: string, path: string): string {
  // eslint-disable-next-line no-control-regex
  if (!/["\\\x00-\x1f\x7f]/.test(path)) return prefix + path;
  const escapes: Record<string, string> = { '"': '\\"', "\\": "\\\\", "\t": "\\t", "\n": "\\n", "\r": "\\r" };
  let out = "";
  for (const ch of prefix + path) {
    const code = ch.charCodeAt(0);
    if (escapes[ch]) out += escapes[ch];
    else if (code < 0x20 || code === 0x7f) out += "\\" + code.toString(8).padStart(3, "0");
    else out += ch;
  }
  return `"${out}"`;
}

/** The key a file section is filed under: the new side of its "diff --git" line. */
function headerKey(line: string): string {
  return line.slice("diff --git ".length);
}

/** Whether a "diff --git" line belongs to `path` (the new side names it, quoted or not). */
export function headerNamesPath(line: string, path: string): boolean {
  return line.endsWith(` ${quoted("b/", path)}`) && line.startsWith("diff --git ");
}

export function splitDiffByFile(text: string): Map<string, DiffFile> {
  const files = new Map<string, DiffFile>();
  if (!text) return files;
  const lines = text.split("\n");
  const kinds = classifyDiffLines(lines);
  let open: DiffFile | null = null;
  lines.forEach((line, i) => {
    const kind = kinds[i];
    if (kind === "header" && line.startsWith("diff --git ")) {
      const at = line.indexOf(" b/");
      open = { path: at >= 0 ? line.slice(at + 3) : line, lines: [line], adds: 0, dels: 0 };
      files.set(headerKey(line), open);
      return;
    }
    if (!open || (kind === "header" && line === "")) return;
    open.lines.push(line);
    if (kind === "add") open.adds++;
    if (kind === "del") open.dels++;
  });
  return files;
}

/** The section of `path` in a split diff; paths are matched verbatim against the header. */
function sectionOf(files: Map<string, DiffFile>, path: string): DiffFile | undefined {
  for (const [key, file] of files) if (headerNamesPath("diff --git " + key, path)) return file;
  return undefined;
}

function stageOf(xy: string): Stage {
  if (xy.includes("U") || xy === "AA" || xy === "DD") return "conflict";
  if (xy === "??" || xy === "!!") return "none";
  if (xy[0] === " ") return "none";
  if (xy[1] === " ") return "all";
  return "part";
}

export function reviewFiles(answer: GitChanges): ReviewFile[] {
  const combined = splitDiffByFile(answer.diff ?? "");
  const hasSides = typeof answer.stagedDiff === "string";
  const staged = splitDiffByFile(answer.stagedDiff ?? "");
  const unstaged = splitDiffByFile(answer.unstagedDiff ?? "");
  return answer.files.map(({ status, path }) => {
    // The status list comes from -z output: its paths are used as they are.
    const own = sectionOf(combined, path);
    const lines = own?.lines ?? [];
    const stage = stageOf(status);
    return {
      path,
      status: status.trim(),
      xy: status,
      lines,
      adds: own?.adds ?? 0,
      dels: own?.dels ?? 0,
      stage,
      staged: hasSides ? sectionOf(staged, path)?.lines ?? null : stage === "all" ? lines : null,
      unstaged: typeof answer.unstagedDiff === "string" ? sectionOf(unstaged, path)?.lines ?? null : stage === "none" ? lines : null,
      binary: lines.some((l) => l.startsWith("Binary files") || l === "GIT binary patch"),
    };
  });
}

export function hunkTexts(lines: string[]): string[] {
  const texts: string[] = [];
  let i = 0;
  while (i < lines.length) {
    const header = parseHunkHeader(lines[i]);
    if (!header) {
      i++;
      continue;
    }
    const taken = [lines[i++]];
    let oldLeft = header.oldCount;
    let newLeft = header.newCount;
    while (i < lines.length && (oldLeft > 0 || newLeft > 0)) {
      const line = lines[i];
      if (line.startsWith(" ")) oldLeft--, newLeft--;
      else if (line.startsWith("-")) oldLeft--;
      else if (line.startsWith("+")) newLeft--;
      else if (!line.startsWith("\\")) break;
      taken.push(line);
      i++;
    }
    if (i < lines.length && lines[i].startsWith("\\")) taken.push(lines[i++]);
    texts.push(taken.join("\n") + "\n");
  }
  return texts;
}

function wholeOf(lines: string[]): Whole {
  for (const line of lines) {
    if (line.startsWith("@@ ")) break;
    if (line.startsWith("new file mode")) return "new";
    if (line.startsWith("deleted file mode")) return "deleted";
    if (line.startsWith("rename from") || line.startsWith("copy from")) return "renamed";
    if (line.startsWith("Binary files") || line === "GIT binary patch") return "binary";
  }
  return null;
}

function rowsOf(lines: string[]): ReviewRow[] {
  const kinds = classifyDiffLines(lines);
  const rows: ReviewRow[] = [];
  let oldNo = 0;
  let newNo = 0;
  lines.forEach((line, i) => {
    const kind = kinds[i];
    if (kind === "header") return;
    if (kind === "hunk") {
      const h = parseHunkHeader(line)!;
      oldNo = h.oldStart;
      newNo = h.newStart;
      rows.push({ kind, oldNo: null, newNo: null, text: line });
    } else if (kind === "note") rows.push({ kind, oldNo: null, newNo: null, text: line });
    else if (kind === "add") rows.push({ kind, oldNo: null, newNo: newNo++, text: line.slice(1) });
    else if (kind === "del") rows.push({ kind, oldNo: oldNo++, newNo: null, text: line.slice(1) });
    else rows.push({ kind, oldNo: oldNo++, newNo: newNo++, text: line.slice(1) });
  });
  return rows;
}

export function reviewRows(file: ReviewFile, limit = ROW_LIMIT): { rows: ReviewRow[]; hunks: ReviewHunk[]; labels: SectionLabel[] } {
  const sides: Side[] =
    file.stage === "part" ? ["staged", "unstaged"] : file.stage === "all" ? ["staged"] : file.stage === "none" ? ["unstaged"] : [];
  const sections = sides.map((side) => ({ side, lines: (side === "staged" ? file.staged : file.unstaged) ?? [] })).filter((s) => s.lines.length > 0);
  const rows: ReviewRow[] = [];
  const hunks: ReviewHunk[] = [];
  const labels: SectionLabel[] = [];
  if (sections.length === 0) {
    const texts = hunkTexts(file.lines);
    let n = 0;
    for (const row of rowsOf(file.lines)) {
      if (row.kind === "hunk") hunks.push({ row: rows.length, text: texts[n++] ?? "", side: "unstaged", whole: "unsplit" });
      rows.push(row);
    }
  } else {
    for (const { side, lines } of sections) {
      const whole = wholeOf(lines);
      const texts = hunkTexts(lines);
      const first = rows.length;
      let n = 0;
      for (const row of rowsOf(lines)) {
        if (row.kind === "hunk") {
          const text = texts[n++];
          hunks.push({ row: rows.length, text: text ?? "", side, whole: text === undefined ? "unsplit" : whole });
        }
        rows.push(row);
      }
      if (file.stage === "part") labels.push({ row: first, side, hunks: n });
    }
  }
  return {
    rows: rows.slice(0, limit),
    hunks: hunks.filter((h) => h.row < limit),
    labels: labels.filter((l) => l.row < limit),
  };
}

const ROW_SIGN: Record<string, string> = { add: "+", del: "-", ctx: " ", note: "\\" };

export function hunkPickable(rows: ReviewRow[], hunks: ReviewHunk[], index: number): boolean {
  const hunk = hunks[index];
  if (!hunk || (hunk.whole !== null && hunk.whole !== "new")) return false;
  const body = hunk.text.replace(/\n$/, "").split("\n").slice(1);
  const end = index + 1 < hunks.length ? hunks[index + 1].row : rows.length;
  if (end - hunk.row - 1 !== body.length) return false;
  return body.every((line, i) => {
    const row = rows[hunk.row + 1 + i];
    return row && ROW_SIGN[row.kind] === line[0];
  });
}

export interface RowPair {
  left: ReviewRow | null;
  right: ReviewRow | null;
}

export function splitPairs(rows: ReviewRow[]): RowPair[] {
  const pairs: RowPair[] = [];
  let i = 0;
  while (i < rows.length) {
    if (rows[i].kind === "del" || rows[i].kind === "add") {
      const dels: ReviewRow[] = [];
      const adds: ReviewRow[] = [];
      while (i < rows.length && rows[i].kind === "del") dels.push(rows[i++]);
      while (i < rows.length && rows[i].kind === "add") adds.push(rows[i++]);
      for (let k = 0; k < Math.max(dels.length, adds.length); k++) pairs.push({ left: dels[k] ?? null, right: adds[k] ?? null });
    } else {
      pairs.push({ left: rows[i], right: rows[i] });
      i++;
    }
  }
  return pairs;
}

export function linesSignature(lines: string[]): string {
  let h = 0;
  for (const line of lines) for (let i = 0; i < line.length; i++) h = (Math.imul(h, 31) + line.charCodeAt(i)) | 0;
  return `${lines.length}:${h}`;
}

export function stagedChanged(shown: ReviewFile[], fresh: ReviewFile[]): string[] {
  const keys = (files: ReviewFile[]) => {
    const map = new Map<string, string>();
    for (const f of files) {
      if (f.stage !== "all" && f.stage !== "part") continue;
      map.set(f.path, f.xy[0] + linesSignature(f.staged?.length ? f.staged : f.lines));
    }
    return map;
  };
  const before = keys(shown);
  return [...keys(fresh)].filter(([path, key]) => before.get(path) !== key).map(([path]) => path);
}

export function changedForCommit(shown: ReviewFile[], fresh: ReviewFile[], chosen: string[], all: boolean): string[] {
  const sig = (files: ReviewFile[], path: string) => {
    const f = files.find((x) => x.path === path);
    return f ? linesSignature(f.lines) : null;
  };
  const changed = chosen.filter((p) => sig(shown, p) !== sig(fresh, p));
  if (all) {
    const known = new Set(shown.map((f) => f.path));
    for (const f of fresh) if (!known.has(f.path) && !changed.includes(f.path)) changed.push(f.path);
  }
  return changed;
}

export function draftSubject(text: string, limit = 72): string {
  let t = text.replace(/```[\s\S]*?```/g, " ");
  t = t.replace(/`([^`]*)`/g, "$1").replace(/\*\*([^*]+)\*\*/g, "$1").replace(/__([^_]+)__/g, "$1");
  t = t.replace(/^[#>\-*\s]+/, "").replace(/\s+/g, " ").trim();
  const brk = /[.!?](?=\s)|:(?=\s+[A-Z])/.exec(t);
  if (brk) t = t.slice(0, brk.index);
  t = t.replace(/[.!?:;,\s]+$/, "");
  if (t.length > limit) {
    const head = t.slice(0, limit + 1);
    const blank = head.lastIndexOf(" ");
    t = blank > limit / 2 ? head.slice(0, blank) : t.slice(0, limit);
    t = t.replace(/[.,;:\s]+$/, "");
  }
  return t;
}

export const COMMIT_TYPES = ["feat", "fix", "refactor", "docs", "test", "chore"] as const;
const PREFIX = /^([a-z]+)(\([^)]*\))?(!)?:\s*/;

export function commitTypeOf(message: string): string | null {
  const m = PREFIX.exec(message);
  return m && (COMMIT_TYPES as readonly string[]).includes(m[1]) ? m[1] : null;
}

export function setCommitType(message: string, type: string): string {
  const m = PREFIX.exec(message);
  if (m && m[1] === type) return message.slice(m[0].length);
  if (m && (COMMIT_TYPES as readonly string[]).includes(m[1])) return type + (m[2] ?? "") + (m[3] ?? "") + message.slice(m[1].length + (m[2] ?? "").length + (m[3] ?? "").length);
  return `${type}: ${message.trimStart()}`;
}
