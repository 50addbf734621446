// What a clear leaves on screen, as bytes that draw it again: the emulator's clear keeps the line
// of the cursor (a shell's prompt and what is typed after it) and drops everything else. The back
// end keeps these bytes in place of the session's scrollback, so a restart shows that line and
// nothing of what was cleared.
import type { IBufferCell, IBufferLine, Terminal } from "@xterm/xterm";

function colour(cell: IBufferCell, fg: boolean): string[] {
  const rgb = fg ? cell.isFgRGB() : cell.isBgRGB();
  const palette = fg ? cell.isFgPalette() : cell.isBgPalette();
  const c = fg ? cell.getFgColor() : cell.getBgColor();
  if (rgb) return [fg ? "38" : "48", "2", String((c >> 16) & 255), String((c >> 8) & 255), String(c & 255)];
  if (!palette) return [];
  if (c < 8) return [String((fg ? 30 : 40) + c)];
  if (c < 16) return [String((fg ? 90 : 100) + c - 8)];
  return [fg ? "38" : "48", "5", String(c)];
}

/** The SGR parameters that give a cell its look from the default one. */
function sgrOf(cell: IBufferCell): string {
  const p: string[] = [];
  if (cell.isBold()) p.push("1");
  if (cell.isDim()) p.push("2");
  if (cell.isItalic()) p.push("3");
  if (cell.isUnderline()) p.push("4");
  if (cell.isBlink()) p.push("5");
  if (cell.isInverse()) p.push("7");
  if (cell.isInvisible()) p.push("8");
  if (cell.isStrikethrough()) p.push("9");
  if (cell.isOverline()) p.push("53");
  p.push(...colour(cell, true), ...colour(cell, false));
  return p.join(";");
}

/** The cells of `line` up to its last one with a character or a colour behind it, as bytes. */
export function lineBytes(line: IBufferLine, cols: number): string {
  let end = 0;
  for (let x = 0; x < cols; x++) {
    const cell = line.getCell(x);
    if (cell && (cell.getChars() !== "" || !cell.isBgDefault() || cell.isInverse())) end = x + 1;
  }
  let out = "";
  let look = "";
  for (let x = 0; x < end; x++) {
    const cell = line.getCell(x);
    if (!cell || cell.getWidth() === 0) continue;
    const sgr = sgrOf(cell);
    if (sgr !== look) out += sgr ? `\x1b[0;${sgr}m` : "\x1b[0m";
    look = sgr;
    out += cell.getChars() || " ";
  }
  return look ? `${out}\x1b[0m` : out;
}

/** The line of the cursor and the cursor's place in it, drawn from the start of a line. */
export function keptLine(term: Terminal): string {
  const b = term.buffer.active;
  const line = b.getLine(b.baseY + b.cursorY);
  if (!line) return "";
  const text = lineBytes(line, term.cols);
  if (!text && b.cursorX === 0) return "";
  return `\x1b[0m${text}\r${b.cursorX > 0 ? `\x1b[${b.cursorX}C` : ""}`;
}
