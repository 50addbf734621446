import { afterEach, describe, expect, it, vi } from "vitest";
import { proposeGrid, rememberCell } from "./cellSize";
import { WriterQueue, fittedGrid, isTerminalReport, loginDetected, runsClaude, startCommandFor, trimIncompleteUtf8 } from "./terminalLogic";
import { useTerminalPresence, useTerminalMeta, waitForPty } from "../state/terminalStores";

const enc = (s: string) => new TextEncoder().encode(s);

describe("terminal logic", () => {
  it("drops a character cut in the middle, keeps complete ones", () => {
    const euro = enc("a€");
    expect([...trimIncompleteUtf8(euro.subarray(0, 3))]).toEqual([0x61]);
    expect([...trimIncompleteUtf8(euro)]).toEqual([...euro]);
    expect([...trimIncompleteUtf8(enc("abc"))]).toEqual([...enc("abc")]);
    const emoji = enc("x😀");
    expect([...trimIncompleteUtf8(emoji.subarray(0, 4))]).toEqual([0x78]);
  });

  it.each([
    ["FOO=1 /usr/local/bin/claude --resume", true],
    ["claude", true],
    ["cd x && claude", true],
    ["claudette", false],
    ["echo claude", false],
  ])("runsClaude(%j) = %s", (cmd, out) => expect(runsClaude(cmd)).toBe(out));

  it("skips a claude start command only for sessions with a chat", () => {
    expect(startCommandFor(null, "FOO=1 /usr/local/bin/claude --resume", true)).toBeNull();
    expect(startCommandFor(null, " claude ", false)).toBe("claude");
    expect(startCommandFor("", "npm run dev", true)).toBe("npm run dev");
    expect(startCommandFor(null, "   ", false)).toBeNull();
  });

  it.each([
    ["", false],
    ["Password: ", false],
    ["\x1b[?2004huser@host:~$ ", true],
    ["Last login: Mon\r\nfoo", true],
    ["user@host:~$ ", true],
    ["root# ", true],
    ["weird $$", false],
    ["\x1b]0;title\x07", true],
  ])("login detector %j → %s", (text, out) => expect(loginDetected(text)).toBe(out));

  it("the grid fills its block to within one cell", () => {
    expect(fittedGrid({ cols: 120, rows: 40 })).toEqual({ cols: 120, rows: 40 });
    const cell = { width: 7, height: 18 };
    rememberCell({ fontFamily: "mono", fontSize: 12, lineHeight: 1.15 }, cell);
    for (const [width, height] of [[828, 413], [1248, 653], [600, 361], [300, 90]]) {
      const grid = fittedGrid(proposeGrid({ fontFamily: "mono", fontSize: 12, lineHeight: 1.15, scrollback: 10_000 }, width, height))!;
      expect(height - grid.rows * cell.height).toBeGreaterThanOrEqual(0);
      expect(height - grid.rows * cell.height).toBeLessThan(cell.height);
    }
    expect(fittedGrid({ cols: 120, rows: 2 })).toBeNull();
    expect(fittedGrid({ cols: NaN, rows: 10 })).toBeNull();
  });

  it("mouse and focus reports are not broadcast", () => {
    expect(["\x1b[<0;1;1M", "\x1b[M !!", "\x1b[I", "\x1b[O", "\x1b]11;rgb:0/0/0"].every(isTerminalReport)).toBe(true);
    expect(isTerminalReport("ls\r")).toBe(false);
  });
});

describe("writer queue", () => {
  it("keeps order, survives a failing step, lets an intercept take a paste", async () => {
    const sent: string[] = [];
    const q = new WriterQueue(async (t) => {
      if (t === "bad") throw new Error("x");
      sent.push(t);
    });
    q.write("a");
    q.write("bad");
    q.paste(async () => "pasted", (t) => t === "pasted" && q.emitting);
    q.paste(() => "");
    q.paste(() => "p2");
    q.write("b");
    await q.idle();
    expect(sent).toEqual(["a", "p2", "b"]);
    q.dispose();
    q.write("c");
    await q.idle();
    expect(sent).toEqual(["a", "p2", "b"]);
  });

  it("a held writer queue keeps every write, in order, until it is opened", async () => {
    const sent: string[] = [];
    const q = new WriterQueue(async (t) => void sent.push(t), { held: true });
    for (const key of ["t", "o", "u", "c", "h", " f", "\r"]) q.write(key);
    q.paste(() => "pasted");
    await new Promise((r) => setTimeout(r, 0));
    expect(sent).toEqual([]);
    q.open();
    q.write("after");
    await q.idle();
    expect(sent).toEqual(["t", "o", "u", "c", "h", " f", "\r", "pasted", "after"]);
  });
});

describe("terminal stores", () => {
  afterEach(() => vi.useRealTimers());

  it("waitForPty resolves 400 ms after the session appears, false after the time-out", async () => {
    vi.useFakeTimers();
    const p = waitForPty("w1", 8000);
    let done: boolean | null = null;
    void p.then((v) => (done = v));
    useTerminalPresence.getState().setPty("w1", true);
    await vi.advanceTimersByTimeAsync(399);
    expect(done).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(done).toBe(true);
    const late = waitForPty("w2", 100);
    await vi.advanceTimersByTimeAsync(100);
    await expect(late).resolves.toBe(false);
  });

  it("titles are trimmed, cut to 200 and unchanged ones ignored", () => {
    const meta = useTerminalMeta.getState();
    meta.setTitle("t", `  ${"x".repeat(250)} `);
    const before = useTerminalMeta.getState().title;
    expect(before.t).toHaveLength(200);
    useTerminalMeta.getState().setTitle("t", "x".repeat(200));
    expect(useTerminalMeta.getState().title).toBe(before);
  });
});
