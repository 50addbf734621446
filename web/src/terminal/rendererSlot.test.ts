import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RELEASE_HIDDEN_MS, RendererSlot } from "./rendererSlot";
import { liveRendererCount, WEBGL_LIMIT } from "../state/terminalRegistry";
import { DELAY_MS, resetCollector } from "../lib/collector";

// A terminal's renderer as the slot sees it: how many were made, which are still live, and the
// context-loss callback the last one was given.
function fakeTerminal() {
  const made: { disposed: boolean; lost: () => void; onScreen?: boolean }[] = [];
  const redraws = { count: 0 };
  const slot = new RendererSlot(
    (lost) => {
      const r: (typeof made)[number] = { disposed: false, lost };
      made.push(r);
      return {
        dispose: (onScreen) => {
          r.disposed = true;
          r.onScreen = onScreen;
        },
      };
    },
    () => void redraws.count++,
  );
  return { slot, made, redraws, live: () => made.filter((r) => !r.disposed).length };
}

type Terminal = ReturnType<typeof fakeTerminal>;
const slots: RendererSlot[] = [];
function terminal() {
  const t = fakeTerminal();
  slots.push(t.slot);
  return t;
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.spyOn(console, "warn").mockImplementation(() => undefined);
});
afterEach(() => {
  for (const s of slots.splice(0)) s.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("terminal renderer slot", () => {
  it("makes the renderer on first show, keeps it through a short absence, releases it after a long one", () => {
    const t = terminal();
    expect(t.made).toHaveLength(0);
    t.slot.show();
    t.slot.show();
    expect(t.made).toHaveLength(1);
    expect(t.redraws.count).toBe(2);

    t.slot.hide();
    vi.advanceTimersByTime(RELEASE_HIDDEN_MS - 1);
    t.slot.show();
    vi.advanceTimersByTime(RELEASE_HIDDEN_MS * 2);
    expect(t.live()).toBe(1);
    expect(t.slot.attached).toBe(true);

    t.slot.hide();
    vi.advanceTimersByTime(RELEASE_HIDDEN_MS);
    expect(t.live()).toBe(0);
    expect(t.slot.attached).toBe(false);
    expect(liveRendererCount()).toBe(0);

    t.slot.show();
    expect(t.made).toHaveLength(2);
    expect(t.live()).toBe(1);
  });

  it("has the page collect a while after a renderer goes, and not while it stays", () => {
    const collections: number[] = [];
    window.__CALDROW_COLLECT__ = () => void collections.push(Date.now());
    resetCollector();
    try {
      const t = terminal();
      t.slot.show();
      t.slot.hide();
      vi.advanceTimersByTime(RELEASE_HIDDEN_MS - 1);
      t.slot.show();
      vi.advanceTimersByTime(DELAY_MS * 2);
      expect(collections).toHaveLength(0);
      t.slot.hide();
      vi.advanceTimersByTime(RELEASE_HIDDEN_MS + DELAY_MS);
      expect(t.slot.attached).toBe(false);
      expect(collections).toHaveLength(1);
    } finally {
      delete window.__CALDROW_COLLECT__;
      resetCollector();
    }
  });

  it("gives a lost context up for the DOM renderer and makes a new renderer on the next show", () => {
    const t = terminal();
    t.slot.show();
    t.made[0].lost();
    expect(t.made[0].disposed).toBe(true);
    expect(t.slot.attached).toBe(false);
    expect(liveRendererCount()).toBe(0);
    expect(console.warn).toHaveBeenCalled();
    t.slot.show();
    expect(t.live()).toBe(1);
  });

  it("stays on the DOM renderer when WebGL cannot be had", () => {
    const slot = new RendererSlot(() => {
      throw new Error("no webgl2");
    }, () => undefined);
    slots.push(slot);
    slot.show();
    expect(slot.attached).toBe(false);
    expect(liveRendererCount()).toBe(0);
  });

  it("releases at once when the terminal closes, and a late show of a closed one makes nothing", () => {
    const t = terminal();
    t.slot.show();
    t.slot.hide();
    t.slot.dispose();
    expect(t.live()).toBe(0);
    vi.advanceTimersByTime(RELEASE_HIDDEN_MS);
    t.slot.show();
    expect(t.made).toHaveLength(1);
    expect(liveRendererCount()).toBe(0);
  });

  it.each([
    { how: "after a long absence", go: (t: Terminal) => (t.slot.hide(), vi.advanceTimersByTime(RELEASE_HIDDEN_MS)), onScreen: false },
    { how: "at once on leaving the screen", go: (t: Terminal) => t.slot.hide({ atOnce: true }), onScreen: false },
    { how: "with its context lost on screen", go: (t: Terminal) => t.made[0].lost(), onScreen: true },
    { how: "with its context lost while hidden", go: (t: Terminal) => (t.slot.hide(), t.made[0].lost()), onScreen: false },
    { how: "with the terminal closing", go: (t: Terminal) => t.slot.dispose(), onScreen: false },
  ])("tells the renderer going $how whether the terminal still shows and draws on without it", ({ go, onScreen }) => {
    const t = terminal();
    t.slot.show();
    go(t);
    expect(t.made[0]).toMatchObject({ disposed: true, onScreen });
  });

  it("past the context budget gives up a hidden terminal's renderer before any on screen", () => {
    const shown = Array.from({ length: WEBGL_LIMIT - 1 }, () => terminal());
    for (const t of shown) t.slot.show();
    const hidden = terminal();
    hidden.slot.show();
    hidden.slot.hide();
    const newest = terminal();
    newest.slot.show();
    expect(hidden.live()).toBe(0);
    expect(shown.every((t) => t.live() === 1)).toBe(true);
    expect(liveRendererCount()).toBe(WEBGL_LIMIT);

    // All on screen: the least recently shown one goes.
    const another = terminal();
    another.slot.show();
    expect(shown[0].live()).toBe(0);
    expect(hidden.made[0].onScreen).toBe(false);
    expect(shown[0].made[0].onScreen).toBe(true);
    expect(newest.live()).toBe(1);
    expect(liveRendererCount()).toBe(WEBGL_LIMIT);
  });
});
