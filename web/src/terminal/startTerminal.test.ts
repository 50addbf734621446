import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { SETTLE_MS, StartRecord, type StartTerminal } from "./startTerminal";

function record() {
  const calls: string[] = [];
  const now: StartTerminal = { id: "s1", workspaceId: "w", cwd: "/p", cols: 80, rows: 24, launchToken: true, viewWidth: 860, viewHeight: 515 };
  let fitted = true;
  const r = new StartRecord("s1", () => (fitted ? { ...now } : null), {
    set: async (t) => void calls.push(`set ${t.id} ${t.cols}x${t.rows} ${t.cwd}`),
    clear: async (id) => void calls.push(`clear ${id}`),
  });
  return { r, calls, now, unfitted: () => (fitted = false), refitted: () => (fitted = true) };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("StartRecord", () => {
  it("names the terminal when it takes the keyboard on screen, and clears it when it leaves", () => {
    const { r, calls } = record();
    r.claim();
    expect(calls).toEqual(["set s1 80x24 /p"]);
    r.release();
    expect(calls).toEqual(["set s1 80x24 /p", "clear s1"]);
    r.release();
    expect(calls).toHaveLength(2);
  });

  it("writes a grid or folder that changed once it has settled, and only while claimed", () => {
    const { r, calls, now } = record();
    r.changed();
    vi.advanceTimersByTime(10 * SETTLE_MS);
    expect(calls).toEqual([]);
    r.claim();
    now.cols = 100;
    r.changed();
    vi.advanceTimersByTime(SETTLE_MS - 1);
    now.cols = 120;
    now.cwd = "/q";
    r.changed();
    vi.advanceTimersByTime(SETTLE_MS);
    expect(calls).toEqual(["set s1 80x24 /p", "set s1 120x24 /q"]);
    // The same again is not written again.
    r.changed();
    vi.advanceTimersByTime(SETTLE_MS);
    expect(calls).toHaveLength(2);
    // A change still settling when the terminal leaves is dropped.
    r.changed();
    r.release();
    vi.advanceTimersByTime(10 * SETTLE_MS);
    expect(calls).toEqual(["set s1 80x24 /p", "set s1 120x24 /q", "clear s1"]);
  });

  it("names no grid before the terminal has shown one, and the first it shows at once", () => {
    const { r, calls, now, unfitted, refitted } = record();
    unfitted();
    r.claim();
    r.changed();
    vi.advanceTimersByTime(10 * SETTLE_MS);
    expect(calls).toEqual([]);
    refitted();
    r.changed();
    expect(calls).toEqual(["set s1 80x24 /p"]);
    // The grids after it settle first.
    now.rows = 30;
    r.changed();
    expect(calls).toHaveLength(1);
    vi.advanceTimersByTime(SETTLE_MS);
    expect(calls).toEqual(["set s1 80x24 /p", "set s1 80x30 /p"]);
  });
});
