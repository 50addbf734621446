// Codex reports file changes as unified diffs; the chat shows them as hunks and edit pairs.

export interface Hunk {
  oldStart: number;
  oldLines: number;
  newStart: number;
  newLines: number;
  lines: string[];
}

export interface EditPair {
  old_string: string;
  new_string: string;
}

const HEADER = /^@@ -(\d+)(?:,(\d+))? \+(\d+)(?:,(\d+))? @@/;

function splitLines(text: string): string[] {
  const lines = text.split("\n");
  if (lines.length > 0 && lines[lines.length - 1] === "") lines.pop();
  return lines;
}

function counted(oldStart: number, newStart: number, lines: string[], oldCount?: string, newCount?: string): Hunk {
  const old = lines.filter((l) => l.startsWith(" ") || l.startsWith("-")).length;
  const neu = lines.filter((l) => l.startsWith(" ") || l.startsWith("+")).length;
  return {
    oldStart,
    oldLines: oldCount !== undefined ? Number(oldCount) : old,
    newStart,
    newLines: newCount !== undefined ? Number(newCount) : neu,
    lines,
  };
}

export function parseUnifiedDiff(diff: string): Hunk[] {
  const lines = splitLines(diff);
  const hunks: Hunk[] = [];
  let current: { head: RegExpExecArray; lines: string[] } | null = null;
  const close = () => {
    if (!current) return;
    const h = current.head;
    hunks.push(counted(Number(h[1]), Number(h[3]), current.lines, h[2], h[4]));
  };
  for (const line of lines) {
    const head = HEADER.exec(line);
    if (head) {
      close();
      current = { head, lines: [] };
    } else if (current) {
      current.lines.push(line);
    }
  }
  close();
  if (hunks.length > 0) return hunks;
  const body = lines.filter(
    (l) => l !== "" && !l.startsWith("---") && !l.startsWith("+++") && !l.startsWith("diff ") && !l.startsWith("index "),
  );
  return body.length > 0 ? [counted(1, 1, body)] : [];
}

export function hunksToEdits(hunks: Hunk[]): EditPair[] {
  const edits: EditPair[] = [];
  for (const hunk of hunks) {
    let olds: string[] = [];
    let news: string[] = [];
    const flush = () => {
      if (olds.length > 0 || news.length > 0) edits.push({ old_string: olds.join("\n"), new_string: news.join("\n") });
      olds = [];
      news = [];
    };
    for (const line of hunk.lines) {
      if (line.startsWith("\\")) continue;
      if (line.startsWith("-")) olds.push(line.slice(1));
      else if (line.startsWith("+")) news.push(line.slice(1));
      else flush();
    }
    flush();
  }
  return edits;
}

/** A whole file's text as one hunk of removed lines (a deleted file). */
export function deletionHunk(text: string): Hunk {
  const lines = splitLines(text).map((l) => "-" + l);
  return { oldStart: 1, oldLines: lines.length, newStart: 0, newLines: 0, lines };
}
