import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { sizeText } from "./taskWords";
import {
  mergeOutput,
  outputFile,
  shownText,
  startOutputReader,
  wholeOutput,
  type OutputBuffer,
  type TaskOutputAnswer,
} from "./taskOutput";

const answer = (output: string, totalBytes: number | null, truncated = false): TaskOutputAnswer => ({ output, totalBytes, truncated });
const buffer = (text: string, start: number, total: number, full = false): OutputBuffer => ({ text, bytes: new TextEncoder().encode(text).length, start, total, full, final: false });
const view = (b: OutputBuffer) => ({ text: b.text, start: b.start, total: b.total, bytes: b.bytes });

describe("merging answers into the buffer", () => {
  it.each<[string, OutputBuffer | null, TaskOutputAnswer, { text: string; start: number; total: number }]>([
    ["first answer, whole", null, answer("abc", 3), { text: "abc", start: 0, total: 3 }],
    ["first answer, cut by the agent", null, answer("xyz", 10, true), { text: "xyz", start: 7, total: 10 }],
    ["a cut answer starts at 1 at least", null, answer("xyz", 2, true), { text: "xyz", start: 1, total: 2 }],
    ["no total replaces", buffer("abc", 0, 3), answer("new", null), { text: "new", start: 0, total: 3 }],
    ["a smaller total replaces (output restarted)", buffer("abcdef", 0, 6), answer("ab", 2), { text: "ab", start: 0, total: 2 }],
    ["an unchanged total keeps the buffer", buffer("abc", 0, 3), answer("zzz", 3), { text: "abc", start: 0, total: 3 }],
    ["growth within the answer appends the new tail", buffer("abc", 0, 3), answer("bcde", 5, true), { text: "abcde", start: 0, total: 5 }],
    ["growth larger than the answer replaces", buffer("abc", 0, 3), answer("yz", 10, true), { text: "yz", start: 8, total: 10 }],
    ["appended bytes count UTF-8, not characters", buffer("a", 0, 1), answer("aé", 3), { text: "aé", start: 0, total: 3 }],
  ])("%s", (_, before, a, want) => {
    expect(view(mergeOutput(before, a))).toMatchObject(want);
  });

  it("keeps an unchanged buffer as the very same object", () => {
    const b = buffer("abc", 0, 3);
    expect(mergeOutput(b, answer("abc", 3))).toBe(b);
  });

  it("keeps 512 KiB of the tail: 2 MiB of output is its last 512 KB of 2.0 MB", () => {
    const whole = "x".repeat(2 * 1024 * 1024);
    const b = mergeOutput(null, answer(whole, whole.length));
    expect([b.bytes, b.start, b.total]).toEqual([524_288, 2 * 1024 * 1024 - 524_288, 2 * 1024 * 1024]);
    expect(`Last ${sizeText(b.bytes)} of ${sizeText(b.total)}`).toBe("Last 512 KB of 2.0 MB");
    const grown = mergeOutput(b, answer("x".repeat(100) + "END", whole.length + 3, true));
    expect(grown.bytes).toBe(524_288);
    expect(grown.text.endsWith("xEND")).toBe(true);
    expect(grown.start).toBe(b.start + 3);
  });

  it("keeps up to 4 MiB once the whole output was loaded, and grows it from there", () => {
    const loaded = wholeOutput("y".repeat(2 * 1024 * 1024), false);
    expect([loaded.start, loaded.full]).toEqual([0, true]);
    const grown = mergeOutput(loaded, answer("tail!", loaded.total + 5, true));
    expect([grown.start, grown.bytes, grown.text.slice(-5)]).toEqual([0, loaded.total + 5, "tail!"]);
    const over = mergeOutput(grown, answer("z".repeat(3 * 1024 * 1024), grown.total + 3 * 1024 * 1024, true));
    expect([over.bytes, over.start > 0]).toEqual([4 * 1024 * 1024, true]);
  });

  it("never cuts a character in half at the front", () => {
    const b = mergeOutput(null, answer("é".repeat(300_000), 600_000));
    expect(b.text.startsWith("é")).toBe(true);
    expect(b.bytes).toBe(524_288);
  });
});

describe("the shown text", () => {
  it.each([
    ["colours and cursor moves", "\x1b[1;31mred\x1b[0m \x1b[2Kdone", "red done"],
    ["a title set with OSC and BEL", "\x1b]0;my title\x07hello", "hello"],
    ["an OSC hyperlink ended by ST", "\x1b]8;;http://x\x1b\\link\x1b]8;;\x1b\\", "link"],
    ["character-set selections", "\x1b(Bplain\x1b)0", "plain"],
    ["CR LF becomes LF", "one\r\ntwo\r\n", "one\ntwo"],
    ["a progress line keeps its last state", "10%\r50%\r100%\nnext", "100%\nnext"],
    ["trailing line feeds are dropped", "end\n\n\n", "end"],
    ["a line still being redrawn shows nothing yet", "a\nworking\r", "a"],
  ])("%s", (_, raw, want) => expect(shownText(raw)).toBe(want));
});

describe("the output file named by the starting call", () => {
  it.each([
    ["Command running in background with ID: b1. Output is being written to: /tmp/claude-1/p/tasks/b1.output", "/tmp/claude-1/p/tasks/b1.output"],
    ["Output is being written to /tmp/t/tasks/b2.output.", "/tmp/t/tasks/b2.output"],
    ["Output is being written to /tmp/t/tasks/b3.output\nMore text", "/tmp/t/tasks/b3.output"],
    ["Output is being written to /tmp/t/tasks/b4.log", null],
    ["Output is being written to /tmp/t/b5.outputs", null],
    ["hi", null],
    [undefined, null],
  ])("%j", (text, want) => expect(outputFile(text)).toBe(want));
});

describe("the output reader", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const reader = (live: boolean, results: Array<TaskOutputAnswer | Error>) => {
    const read = vi.fn(async () => {
      const r = results.length > 1 ? results.shift()! : results[0];
      if (r instanceof Error) throw r;
      return r;
    });
    const onAnswer = vi.fn();
    const onError = vi.fn();
    const stop = startOutputReader({ read, live, onAnswer, onError });
    return { read, onAnswer, onError, stop };
  };

  it("polls a live task every second until stopped", async () => {
    const r = reader(true, [answer("a", 1)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(999);
    expect(r.read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.read).toHaveBeenCalledTimes(2);
    r.stop();
    await vi.advanceTimersByTimeAsync(5000);
    expect(r.read).toHaveBeenCalledTimes(2);
    expect(r.onAnswer).toHaveBeenCalledTimes(2);
  });

  it("reads a finished task once", async () => {
    const r = reader(false, [answer("done", 4)]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(r.read).toHaveBeenCalledTimes(1);
    expect(r.onAnswer).toHaveBeenCalledWith(answer("done", 4));
  });

  it("retries after 4 s on failure, but not when the agent has no such task", async () => {
    const r = reader(true, [new Error("timed out"), answer("x", 1)]);
    await vi.advanceTimersByTimeAsync(0);
    expect(r.onError).toHaveBeenCalledWith("timed out");
    await vi.advanceTimersByTimeAsync(3999);
    expect(r.read).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(r.read).toHaveBeenCalledTimes(2);
    expect(r.onAnswer).toHaveBeenCalledTimes(1);
    r.stop();

    const gone = reader(true, [new Error("No Shell or Monitor task with id b9")]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(gone.read).toHaveBeenCalledTimes(1);
    expect(gone.onError).toHaveBeenCalledTimes(1);
  });
});
