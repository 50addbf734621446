import { describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { applyGraphemeWidths } from "./graphemes";

// The cells a line fills in a real emulator: [characters, width] of each.
async function cells(text: string): Promise<[string, number][]> {
  const term = new Terminal({ allowProposedApi: true, cols: 40, rows: 2 });
  applyGraphemeWidths(term);
  await new Promise<void>((r) => term.write(text, r));
  const line = term.buffer.active.getLine(0)!;
  const out: [string, number][] = [];
  for (let x = 0; x < term.cols; x++) {
    const c = line.getCell(x)!;
    out.push([c.getChars(), c.getWidth()]);
  }
  term.dispose();
  while (out.length && out[out.length - 1][0] === "" && out[out.length - 1][1] === 1) out.pop();
  return out;
}

describe("grapheme widths", () => {
  it.each([
    ["a skin-tone thumb", "👍🏽", [["👍🏽", 2], ["", 0]]],
    ["a family", "👨‍👩‍👧", [["👨‍👩‍👧", 2], ["", 0]]],
    ["a flag", "🇫🇷", [["🇫🇷", 2], ["", 0]]],
    ["a sequence that starts with a selector-widened symbol", "❤️‍🔥x", [["❤️‍🔥", 2], ["", 0], ["x", 1]]],
    ["a symbol asked for as emoji keeps its one cell", "⏺️x", [["⏺️", 1], ["x", 1]]],
    ["an emoji with the selector stays wide", "🚀️x", [["🚀️", 2], ["", 0], ["x", 1]]],
    ["wide and combining text", "你é", [["你", 2], ["", 0], ["é", 1]]],
  ])("%s", async (_name, text, want) => {
    expect(await cells(`${text}`)).toEqual(want);
  });
});
