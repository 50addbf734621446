import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useTerminalPresence } from "../state/terminalStores";
import { GRID_WAIT_MS, SessionGrid } from "./sessionGrid";

let bridge: FakeBridge;

beforeEach(() => {
  bridge = installFakeBridge({ pty_resize: () => null });
  useTerminalPresence.setState({ ids: {}, pty: {} });
  localStorage.clear();
});
afterEach(() => vi.useRealTimers());

function gate({ font = true, onScreen = true } = {}) {
  const term = { cols: 80, rows: 24 };
  const world = { font, onScreen };
  const grid = new SessionGrid("s1", term, () => world.font, () => world.onScreen);
  return { term, world, grid };
}

const flush = () => new Promise((done) => setTimeout(done, 0));

describe("the grid a session is told of", () => {
  it.each([
    { case: "on screen, font loaded, fitted by the screen", font: true, onScreen: true, measured: true, settled: true },
    { case: "on screen, fitted by a remembered cell", font: true, onScreen: true, measured: false, settled: false },
    { case: "on screen while the font loads", font: false, onScreen: true, measured: true, settled: false },
    { case: "out of sight once the font is in", font: true, onScreen: false, measured: false, settled: true },
    { case: "out of sight while the font loads", font: false, onScreen: false, measured: false, settled: false },
  ])("lets a start go only at a grid the user sees: $case", ({ font, onScreen, measured, settled }) => {
    const { term, grid } = gate({ font, onScreen });
    expect(grid.fitted(term, measured)).toBe(settled && onScreen);
    expect(grid.isSettled()).toBe(settled);
    expect(grid.shown !== null).toBe(settled && onScreen);
  });

  it("holds a start until the grid settles, or until it has waited long enough", async () => {
    const { term, world, grid } = gate({ font: false });
    let started = false;
    void grid.settled().then(() => (started = true));
    grid.fitted(term, true);
    grid.settle();
    await flush();
    expect(started).toBe(false);
    world.font = true;
    grid.fitted(term, true);
    grid.settle();
    await flush();
    expect(started).toBe(true);

    vi.useFakeTimers();
    const late = gate({ font: false });
    let lateStarted = false;
    void late.grid.settled().then(() => (lateStarted = true));
    await vi.advanceTimersByTimeAsync(GRID_WAIT_MS - 1);
    expect(lateStarted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(lateStarted).toBe(true);
  });

  it("starts at the grid fitted, and then tells the session only of new fitted grids", () => {
    const { term, grid } = gate();
    expect(grid.startGrid()).toEqual({ cols: 80, rows: 24 });
    term.cols = 100;
    grid.fitted(term, true);
    const made = grid.startGrid();
    expect(made).toEqual({ cols: 100, rows: 24 });
    // No session yet: nothing to tell.
    grid.send();
    expect(bridge.callsOf("pty_resize")).toEqual([]);
    useTerminalPresence.getState().setPty("s1", true);
    grid.sessionMade(made);
    expect(bridge.callsOf("pty_resize")).toEqual([]);
    // A grid the terminal took without a fit (a replay's saved grid) is never sent.
    term.cols = 40;
    grid.send();
    expect(bridge.callsOf("pty_resize")).toEqual([]);
    term.cols = 120;
    grid.fitted(term, true);
    grid.send();
    grid.send();
    expect(bridge.callsOf("pty_resize")).toEqual([{ id: "s1", cols: 120, rows: 24 }]);
    expect(JSON.parse(localStorage.getItem("caldrow.scrollbackGrid.v1")!).s1).toEqual({ cols: 120, rows: 24 });
  });
});
