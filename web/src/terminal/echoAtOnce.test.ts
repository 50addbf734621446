import { describe, expect, it } from "vitest";
import { ECHO_WAIT_MS, QUICK_RUN_MS, drawEchoAtOnce, type Rows } from "./echoAtOnce";

// An emulator whose output asks for a frame of its rows; the frame is drawn when the display's
// frame comes, unless drawn at once before.
function emulator() {
  const data: ((typed: string) => void)[] = [];
  const parsed: (() => void)[] = [];
  const sub = <T>(list: T[], l: T) => {
    list.push(l);
    return { dispose: () => list.splice(list.indexOf(l), 1) };
  };
  let owed: Rows | null = null;
  const drawn: string[] = [];
  const log = {
    clock: { t: 0, now: () => log.clock.t },
    drawn,
    term: {
      onData: (l: (typed: string) => void) => sub(data, l),
      onWriteParsed: (l: () => void) => sub(parsed, l),
      refresh: (start: number, end: number) => {
        owed = owed ? { start: Math.min(owed.start, start), end: Math.max(owed.end, end) } : { start, end };
      },
    },
    frame: {
      pending: () => owed,
      drawNow: () => {
        drawn.push(`${owed!.start}-${owed!.end} at ${log.clock.t}`);
        owed = null;
      },
    },
    key: () => data.forEach((l) => l("k")),
    output: (start: number, end: number) => {
      log.term.refresh(start, end);
      parsed.forEach((l) => l());
    },
    // The display's frame draws what the emulator still owes.
    displayFrame: () => {
      if (owed) log.frame.drawNow();
    },
    listeners: () => data.length + parsed.length,
  };
  return log;
}

const start = (e: ReturnType<typeof emulator>) => drawEchoAtOnce(e.term, e.frame, e.clock);

describe("drawEchoAtOnce", () => {
  it("draws a key's echo the moment it is parsed, and nothing more", () => {
    const e = emulator();
    start(e);
    e.key();
    e.clock.t = 3;
    e.output(5, 5);
    expect(e.drawn).toEqual(["5-5 at 3"]);
    e.clock.t = 16;
    e.displayFrame();
    expect(e.drawn).toEqual(["5-5 at 3"]);
  });

  it("in a quick run of keys draws only the first echo at once, the others on the display's frames", () => {
    const e = emulator();
    start(e);
    e.key();
    e.output(5, 5);
    e.clock.t = 40;
    e.key();
    e.output(7, 8);
    expect(e.drawn).toEqual(["5-5 at 0"]);
    expect(e.frame.pending()).toEqual({ start: 7, end: 8 });
    e.displayFrame();
    expect(e.drawn).toEqual(["5-5 at 0", "7-8 at 40"]);
    // A key after a pause is drawn at once again.
    e.clock.t = 40 + QUICK_RUN_MS;
    e.key();
    e.output(9, 9);
    expect(e.drawn).toEqual(["5-5 at 0", "7-8 at 40", `9-9 at ${40 + QUICK_RUN_MS}`]);
  });

  it.each([
    ["output no key asked for", () => undefined],
    ["output long after the last key", (e: ReturnType<typeof emulator>) => {
      e.key();
      e.clock.t = ECHO_WAIT_MS + 1;
    }],
  ])("leaves %s to the display's frame", (_, before) => {
    const e = emulator();
    start(e);
    before(e);
    e.output(2, 9);
    expect(e.drawn).toEqual([]);
    expect(e.frame.pending()).toEqual({ start: 2, end: 9 });
  });

  it("stops listening when undone", () => {
    const e = emulator();
    const undo = start(e);
    undo();
    expect(e.listeners()).toBe(0);
    e.key();
    e.output(1, 1);
    expect(e.drawn).toEqual([]);
  });
});
