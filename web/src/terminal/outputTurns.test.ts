import { describe, expect, it } from "vitest";
import { OutputTurns } from "./outputTurns";

// A fake emulator line: records what was handed over and keeps each chunk's `finished` until the
// test says the emulator has parsed it.
function harness() {
  const turns = new OutputTurns();
  const handed: string[] = [];
  const parsing = new Map<string, () => void>();
  const write = (id: string, leads: boolean, chunk: string) =>
    turns.write(id, leads, (finished) => {
      handed.push(chunk);
      parsing.set(chunk, finished);
    });
  const parse = (chunk: string) => {
    const finished = parsing.get(chunk);
    if (!finished) throw new Error(`${chunk} was not handed over`);
    parsing.delete(chunk);
    finished();
  };
  return { turns, handed, write, parse };
}

describe("OutputTurns", () => {
  it("hands the terminal the user works in its output at once, however much is with the emulator", () => {
    const h = harness();
    h.write("a", true, "a1");
    h.write("a", true, "a2");
    expect(h.handed).toEqual(["a1", "a2"]);
    expect(h.turns.queued).toBe(0);
  });

  it("hands the other terminals one chunk at a time, each taking its turn", () => {
    const h = harness();
    h.write("a", false, "a1");
    h.write("a", false, "a2");
    h.write("a", false, "a3");
    h.write("b", false, "b1");
    h.write("b", false, "b2");
    expect(h.handed).toEqual(["a1"]);
    for (const chunk of ["a1", "b1", "a2", "b2"]) h.parse(chunk);
    expect(h.handed).toEqual(["a1", "b1", "a2", "b2", "a3"]);
    h.parse("a3");
    expect(h.turns.queued).toBe(0);
  });

  it("keeps a terminal's order when the user comes to work in it with chunks still waiting", () => {
    const h = harness();
    h.write("b", false, "b1");
    h.write("a", false, "a1");
    h.write("a", true, "a2");
    expect(h.handed).toEqual(["b1"]);
    h.parse("b1");
    h.parse("a1");
    expect(h.handed).toEqual(["b1", "a1", "a2"]);
    // Nothing of its own waits any longer: the next chunk goes straight to the emulator.
    h.write("a", true, "a3");
    expect(h.handed).toEqual(["b1", "a1", "a2", "a3"]);
  });

  it("lets the others go on when a terminal closes with its chunk unparsed, and ignores that chunk's late word", () => {
    const h = harness();
    h.write("a", false, "a1");
    h.write("a", false, "a2");
    h.write("b", false, "b1");
    h.turns.forget("a");
    expect(h.handed).toEqual(["a1", "b1"]);
    // The same id starts again while b's chunk is with its emulator.
    h.write("a", false, "a3");
    h.parse("a1");
    expect(h.handed).toEqual(["a1", "b1"]);
    h.parse("b1");
    expect(h.handed).toEqual(["a1", "b1", "a3"]);
    expect(h.turns.queued).toBe(0);
  });
});
