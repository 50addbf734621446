import { describe, expect, it } from "vitest";
import { ACK_BATCH, lineAcknowledger, utf8Length } from "./flow";

describe("chat output credit", () => {
  it("counts a line as the back end did, in UTF-8 bytes", () => {
    for (const text of ["", '{"a":1}', "é", "€ and ✓", "emoji 😀 in a pair", "lone \ud800 half", "\udc00 low half first"]) {
      expect(utf8Length(text), text).toBe(new TextEncoder().encode(text).length);
    }
  });

  it("acknowledges each chat once 64 KiB of its lines were processed, not before", () => {
    const acks: [string, number][] = [];
    const take = lineAcknowledger((id, bytes) => acks.push([id, bytes]));
    const third = "x".repeat(30_000);
    take("a", third);
    take("b", third);
    take("a", third);
    expect(acks).toEqual([]);
    take("a", third);
    expect(acks).toEqual([["a", 90_000]]);
    take("b", "é".repeat(ACK_BATCH / 2));
    expect(acks).toEqual([["a", 90_000], ["b", 30_000 + ACK_BATCH]]);
    take("a", "{}");
    expect(acks).toHaveLength(2);
  });
});
