import { describe, expect, it } from "vitest";
import { OutputChunk } from "./outputChunk";

const utf8 = (s: string) => new TextEncoder().encode(s);

// The stream cut at the given byte offsets, read chunk by chunk as the bus hands the chunks out.
function chunksOf(bytes: Uint8Array, cuts: number[]): OutputChunk[] {
  const out: OutputChunk[] = [];
  let carry: Uint8Array | undefined;
  let from = 0;
  for (const to of [...cuts, bytes.length]) {
    const next = OutputChunk.after(carry, bytes.subarray(from, to));
    out.push(next.chunk);
    carry = next.carry;
    from = to;
  }
  return out;
}

// Every cut of the stream a decoder running over the whole stream would agree with.
function streamed(bytes: Uint8Array, cuts: number[]): string[] {
  const decoder = new TextDecoder();
  let from = 0;
  return [...cuts, bytes.length].map((to) => {
    const text = decoder.decode(bytes.subarray(from, to), { stream: to < bytes.length });
    from = to;
    return text;
  });
}

describe("output chunk", () => {
  const text = "héllo wörld\n€ ok 🙂 done\nlast line ✓";
  const bytes = utf8(text);
  const cuts: [string, number[]][] = [
    ["one chunk", []],
    ["cut at character boundaries", [6, 13]],
    ["a two-byte character split", [2]],
    ["a three-byte character split twice", [14, 15]],
    ["a four-byte character in three chunks", [23, 24, 25]],
    ["every byte apart", Array.from({ length: bytes.length - 1 }, (_, i) => i + 1)],
  ];

  it.each(cuts)("reads as one decoded stream: %s", (_, at) => {
    const chunks = chunksOf(bytes, at);
    const expected = streamed(bytes, at);
    expect(chunks.map((c) => c.text)).toEqual(expected);
    expect(chunks.map((c) => c.text).join("")).toBe(text);
    chunks.forEach((c, i) => {
      const nl = expected[i].lastIndexOf("\n");
      expect(c.afterLastLine()).toBe(nl < 0 ? null : expected[i].slice(nl + 1));
      expect(expected[i].endsWith(c.tail(4))).toBe(true);
      expect(c.length).toBeGreaterThanOrEqual(expected[i].length);
    });
  });

  it("decodes no text for a line end read before the text", () => {
    const { chunk } = OutputChunk.after(undefined, utf8("a\nb\nthe rest ✓"));
    expect(chunk.afterLastLine()).toBe("the rest ✓");
    expect(chunk.text).toBe("a\nb\nthe rest ✓");
    expect(chunk.afterLastLine()).toBe("the rest ✓");
  });

  it("gives the tail from its first whole character", () => {
    const { chunk } = OutputChunk.after(undefined, utf8("ab€"));
    expect(chunk.tail(1)).toBe("");
    expect(chunk.tail(3)).toBe("€");
    expect(chunk.tail(4)).toBe("b€");
    expect(chunk.tail(100)).toBe("ab€");
  });

  it.each([
    ["\x1b]133;C\x07", true],
    ["out \x1b]133;D;0\x07 more", true],
    ["\x1b]13", false],
    ["\x1b]1\x1b]133;A", true],
    ["plain text", false],
    ["", false],
  ])("finds a mark's bytes in %j: %s", (chunkText, found) => {
    expect(OutputChunk.after(undefined, utf8(chunkText)).chunk.includes("\x1b]133;")).toBe(found);
  });

  it.each([
    ["the lines after the first line feed among the last bytes", "one\ntwo\nthree ✓", 10, "three ✓"],
    ["none when the last bytes hold no line feed", "one\ntwo\nthree ✓", 6, null],
    ["none when the last bytes are all of it", "one\ntwo", 7, null],
    ["none inside a title that runs over line ends", "a\x1b]0;t\nu\nv", 4, null],
    ["the lines after a title closed by a bell", "a\x1b]0;t\x07\nu\nv", 4, "u\nv"],
    ["the lines after a title closed by a string terminator", "a\x1b]0;t\x1b\\\nu\nv", 4, "u\nv"],
    ["the lines after colours", "a\x1b[31mb\nu\nv", 4, "u\nv"],
  ])("gives its last lines: %s", (_, chunkText, bytes, expected) => {
    expect(OutputChunk.after(undefined, utf8(chunkText)).chunk.lastLines(bytes)).toBe(expected);
  });

  it("leaves the start of an unfinished character to the next chunk", () => {
    const { chunk, carry } = OutputChunk.after(undefined, utf8("x\xe2").subarray(0, 2));
    expect(chunk.text).toBe("x");
    expect([...(carry ?? [])]).toEqual([0xc3]);
  });
});
