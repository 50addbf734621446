import { describe, expect, it } from "vitest";
import { PIECE_BYTES, piecesOf, writeInPieces } from "./outputPieces";

const bytes = (n: number) => Uint8Array.from({ length: n }, (_, i) => i % 251);
const joined = (pieces: Uint8Array[]) => Uint8Array.from(pieces.flatMap((p) => [...p]));

// A fake emulator: records each write and whether it came with a callback.
function recorder() {
  const writes: { data: string | Uint8Array; called: boolean }[] = [];
  const term = { write: (data: string | Uint8Array, callback?: () => void) => void writes.push({ data, called: !!callback }) };
  return { term, writes, parsed: () => undefined };
}

describe("piecesOf", () => {
  it.each([
    { length: 0, pieces: 1 },
    { length: 1, pieces: 1 },
    { length: PIECE_BYTES, pieces: 1 },
    { length: PIECE_BYTES + 1, pieces: 2 },
    { length: 4 * PIECE_BYTES, pieces: 4 },
    { length: 4 * PIECE_BYTES - 7, pieces: 4 },
  ])("cuts $length bytes into $pieces pieces of at most the piece size, nothing lost or moved", ({ length, pieces }) => {
    const input = bytes(length);
    const out = piecesOf(input);
    expect(out).toHaveLength(pieces);
    expect(out.every((p) => p.length <= PIECE_BYTES)).toBe(true);
    expect(joined(out)).toEqual(input);
  });
});

describe("writeInPieces", () => {
  it.each([
    { size: undefined, called: [false, false, false, true] },
    { size: 2 * PIECE_BYTES, called: [false, true] },
    { size: 4 * PIECE_BYTES, called: [true] },
  ])("tells of the chunk parsed once, with its last piece of at most $size bytes", ({ size, called }) => {
    const r = recorder();
    writeInPieces(r.term, bytes(3 * PIECE_BYTES + 5), r.parsed, size);
    expect(r.writes.map((w) => w.called)).toEqual(called);
    expect(r.writes.every((w) => w.data.length <= (size ?? PIECE_BYTES))).toBe(true);
    expect(joined(r.writes.map((w) => w.data as Uint8Array))).toEqual(bytes(3 * PIECE_BYTES + 5));
  });

  it("writes text (the program's own notices) as it stands", () => {
    const r = recorder();
    const notice = "x".repeat(PIECE_BYTES * 2);
    writeInPieces(r.term, notice, r.parsed);
    expect(r.writes).toEqual([{ data: notice, called: true }]);
  });
});
