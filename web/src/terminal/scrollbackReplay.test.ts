import { beforeEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { gridPieces, keepGrids, rememberGrid, replayAtGrids, savedGrid, takeSavedGrid } from "./scrollbackGrid";
import { keptLine } from "./keptLine";

// What bash wrote in a 40-column terminal: a command line longer than a row, a short one, the long
// one recalled with Up and replaced again (readline moves the cursor up a row and across, counting
// on the line having wrapped at 40), a Ctrl+C, and a progress count rewritten with carriage returns.
const BASH_AT_40 = "\u001b[?2004h$ echo one; echo two three four five six seven eight nine ten\r\n\u001b[?2004l\rone\r\ntwo three four five six seven eight nine ten\r\n\u001b[?2004h$ echo short\r\n\u001b[?2004l\rshort\r\n\u001b[?2004h$ echo short\b\b\b\b\bone; echo two three four five six seven eight nine ten\u001b[A\r\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[Cshort\u001b[K\r\n\r\u001b[K\u001b[A\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C\u001b[C^C\u001b[?2004l\r\u001b[?2004h\u001b[?2004l\r\r\n\u001b[?2004h$ printf '10%%\\r20%%\\r30%%\\n'\r\n\u001b[?2004l\r10%\r20%\r30%\r\n\u001b[?2004h$ exit\r\n\u001b[?2004l\rexit\r\n";

function text(t: Terminal): string {
  const b = t.buffer.active;
  const lines: string[] = [];
  for (let i = 0; i < b.length; i++) lines.push(b.getLine(i)!.translateToString(true));
  return lines.join("\n").trimEnd();
}
const write = (t: Terminal, s: string) => new Promise<void>((resolve) => t.write(s, resolve));
const bytes = (s: string) => new TextEncoder().encode(s);
const mark = (cols: number, rows: number) => `\u001b_caldrow-grid;${cols};${rows}\u001b\\`;
const STEM = "\u001b_caldrow-grid";
// What the back end puts after replayed bytes, and keeps after them.
const SEAM = "\u001b[?2026l\u001b[?1049h\u001b[?1049l\u001b[?1000l\u001b[?1006l\u001b[!p\r\n\u001b[2m— scrollback restored —\u001b[0m\r\n";
// What bash wrote at 40 columns for a command, a line typed past the row's end and erased with
// Ctrl+U (readline goes up a row, erases both and comes back), and the next command.
const CTRL_U_AT_40 = "\u001b[?2004h$ echo kept\r\n\u001b[?2004l\rkept\r\n\u001b[?2004h$ never run: the quick brown fox jumps o \rver the lazy dog again\u001b[A\r\u001b[C\u001b[C\u001b[K\r\n\r\u001b[K\u001b[A\u001b[C\u001b[Cecho after\r\n\u001b[?2004l\rafter\r\n\u001b[?2004h$ ";

// Every cell of the normal buffer: its characters, width and look.
function cells(t: Terminal): string[] {
  const b = t.buffer.normal;
  const out: string[] = [];
  for (let y = 0; y < b.length; y++) {
    const line = b.getLine(y)!;
    let row = line.isWrapped ? "+" : "";
    for (let x = 0; x < t.cols; x++) {
      const c = line.getCell(x)!;
      row += `${c.getChars() || " "}${c.getWidth()}${c.getFgColorMode()}.${c.getFgColor()}.${c.getBgColorMode()}.${c.getBgColor()}.${c.isBold()}${c.isDim()}${c.isInverse()}|`;
    }
    out.push(row);
  }
  return out;
}

beforeEach(() => localStorage.clear());

describe("scrollback replay", () => {
  it("draws what was on screen when it takes the grid the bytes were written at, then rewraps", async () => {
    // The session as the user saw it: at 40 columns, the window later widened to 100.
    const live = new Terminal({ cols: 40, rows: 10, allowProposedApi: true });
    await write(live, BASH_AT_40);
    live.resize(100, 10);
    expect(text(live)).toContain("$ echo short^C");

    // The bytes replayed straight into the wider terminal: readline's moves land on other rows.
    const naive = new Terminal({ cols: 100, rows: 10, allowProposedApi: true });
    await write(naive, BASH_AT_40);
    expect(text(naive)).not.toEqual(text(live));

    // The view's replay: the saved grid first, the fitted one after.
    rememberGrid("s1", { cols: 40, rows: 10 });
    const restored = new Terminal({ cols: 100, rows: 10, allowProposedApi: true });
    takeSavedGrid(restored, "s1");
    expect([restored.cols, restored.rows]).toEqual([40, 10]);
    await write(restored, BASH_AT_40);
    restored.resize(100, 10);
    expect(text(restored)).toEqual(text(live));
  });

  it("keeps a grid per session, refuses damaged entries and forgets the sessions that are gone", () => {
    rememberGrid("a", { cols: 80, rows: 24 });
    rememberGrid("b", { cols: 120, rows: 40 });
    expect(savedGrid("a")).toEqual({ cols: 80, rows: 24 });
    keepGrids(["b"]);
    expect(savedGrid("a")).toBeNull();
    expect(savedGrid("b")).toEqual({ cols: 120, rows: 40 });
    localStorage.setItem("caldrow.scrollbackGrid.v1", JSON.stringify({ c: { cols: 0, rows: 5 }, d: { cols: "80", rows: 5 }, e: [1, 2] }));
    expect([savedGrid("c"), savedGrid("d"), savedGrid("e")]).toEqual([null, null, null]);
    const term = { cols: 60, rows: 10, resized: 0, resize() { this.resized++; } };
    takeSavedGrid(term, "c");
    expect(term.resized).toBe(0);
  });
});

describe("grid marks", () => {
  it("cut saved bytes into pieces drawn at one grid each, and leave lookalikes in the bytes", () => {
    const pieces = (s: string) => gridPieces(bytes(s)).map((p) => [p.grid && `${p.grid.cols}x${p.grid.rows}`, new TextDecoder().decode(p.bytes)]);
    const cases: [string, (string | null)[][]][] = [
      ["plain", [[null, "plain"]]],
      [`${mark(80, 24)}a${mark(120, 40)}b`, [["80x24", "a"], ["120x40", "b"]]],
      [`old${mark(80, 24)}`, [[null, "old"], ["80x24", ""]]],
      [`\u001b_caldrow-grid;0;5\u001b\\x\u001b_caldrow-grid;80;5`, [[null, "\u001b_caldrow-grid;0;5\u001b\\x\u001b_caldrow-grid;80;5"]]],
      [`${mark(5000, 5)}y`, [[null, `${mark(5000, 5)}y`]]],
      // A program's bytes shaped like a mark, as the back end escapes them: drawn as it wrote them.
      [`${mark(80, 24)}a${STEM}!;7;3\u001b\\b`, [["80x24", `a${STEM}`], ["80x24", ";7;3\u001b\\b"]]],
      [`${STEM}!!c${STEM}x`, [[null, STEM], [null, `!c${STEM}x`]]],
      // A file of a build before the escape: what reads as a mark is one, as it always was.
      [`${mark(80, 24)}a${mark(7, 3)}b`, [["80x24", "a"], ["7x3", "b"]]],
    ];
    for (const [input, expected] of cases) expect(pieces(input)).toEqual(expected);
  });

  it("replay a program's own mark-shaped bytes at the grid they were drawn at, as the program wrote them", async () => {
    const printed = `one\r\n\u001b_caldrow-grid;7;3\u001b\\two ${STEM}!x\r\n`;
    const live = new Terminal({ cols: 40, rows: 10, allowProposedApi: true });
    await write(live, printed);
    const escaped = printed.replace(`${STEM};`, `${STEM}!;`).replace(`${STEM}!x`, `${STEM}!!x`);
    const restored = new Terminal({ cols: 100, rows: 20, allowProposedApi: true });
    const written: string[] = [];
    const term = {
      get cols() { return restored.cols; },
      get rows() { return restored.rows; },
      resize: (c: number, r: number) => restored.resize(c, r),
      write: (data: Uint8Array, done: () => void) => { written.push(new TextDecoder().decode(data)); restored.write(data, done); },
    };
    await replayAtGrids(term, "p", bytes(mark(40, 10) + escaped));
    expect([restored.cols, restored.rows]).toEqual([40, 10]);
    expect(written.join("")).toEqual(printed);
    expect(cells(restored)).toEqual(cells(live));
  });

  it("replay what was on screen, cell by cell, after a Ctrl+U of a wrapped line, a resize and restarts at other sizes", async () => {
    // On screen: the line erased at 40 columns, the window widened to 60 and a command run there.
    const live = new Terminal({ cols: 40, rows: 10, allowProposedApi: true });
    await write(live, CTRL_U_AT_40);
    live.resize(60, 12);
    const wide = "echo wide\r\n\u001b[?2004l\rwide\r\n\u001b[?2004h$ ";
    await write(live, wide);
    expect(text(live)).not.toContain("never run");
    // What the back end saved: each grid where the view took it.
    let saved = `${mark(40, 10)}${CTRL_U_AT_40}${mark(60, 12)}${wide}`;

    // Three restarts, at the same grid and at others: each one shows what the one before showed,
    // and the next run's output follows its notice.
    for (const [cols, rows] of [[60, 12], [100, 20], [30, 8]]) {
      await write(live, SEAM);
      const restored = new Terminal({ cols, rows, allowProposedApi: true });
      await replayAtGrids(restored, "s", bytes(saved + SEAM));
      expect(cells(restored)).toEqual(cells(live));
      restored.resize(cols, rows);
      live.resize(cols, rows);
      expect(cells(restored)).toEqual(cells(live));
      expect(text(restored)).not.toContain("never run");
      const next = `echo run-${cols}\r\nrun-${cols}\r\n$ `;
      await write(live, next);
      saved += `${SEAM}${mark(cols, rows)}${next}`;
    }
    expect(text(live).split("— scrollback restored —")).toHaveLength(4);
  });
});

describe("a clear", () => {
  it("keeps the line of the cursor with its look and the cursor's place, and nothing else", async () => {
    const live = new Terminal({ cols: 50, rows: 6, allowProposedApi: true });
    await write(live, "secret-1\r\nsecret-2\r\n\u001b[1;32m[demo]\u001b[0m \u001b[38;2;10;20;30m~/p\u001b[0m \u001b[7m$\u001b[0m 界 typed\u001b[3D");
    live.clear();
    const kept = keptLine(live);
    const restored = new Terminal({ cols: 50, rows: 6, allowProposedApi: true });
    await write(restored, kept);
    expect(cells(restored)).toEqual(cells(live));
    expect([restored.buffer.active.cursorX, restored.buffer.active.cursorY]).toEqual([live.buffer.active.cursorX, 0]);
    expect(kept).not.toContain("secret");
    expect(keptLine(new Terminal({ cols: 10, rows: 2 }))).toBe("");
  });
});
