import { beforeEach, describe, expect, it } from "vitest";
import { Terminal } from "@xterm/xterm";
import { keepGrids, rememberGrid, savedGrid, takeSavedGrid } from "./scrollbackGrid";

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
