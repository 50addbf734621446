import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { Terminal } from "@xterm/xterm";
import { holdRedrawsWhilePaused } from "./pausedRedraws";

// xterm.js learns whether its terminal is on screen from an IntersectionObserver; this one is told.
let observed: ((entries: Partial<IntersectionObserverEntry>[]) => void)[] = [];
class FakeIntersectionObserver {
  constructor(callback: (entries: Partial<IntersectionObserverEntry>[]) => void) {
    observed.push(callback);
  }
  observe() {}
  unobserve() {}
  disconnect() {}
}
const setOnScreen = (on: boolean) => observed.forEach((cb) => cb([{ isIntersecting: on, intersectionRatio: on ? 1 : 0 }]));
const frames = (n = 3) => new Promise<void>((r) => { let left = n; const step = () => (--left <= 0 ? r() : requestAnimationFrame(step)); requestAnimationFrame(step); });
const write = (term: Terminal, text: string) => new Promise<void>((r) => term.write(text, r));

beforeEach(() => {
  observed = [];
  vi.stubGlobal("IntersectionObserver", FakeIntersectionObserver);
  vi.stubGlobal("matchMedia", () => ({ matches: false, addListener() {}, removeListener() {}, addEventListener() {}, removeEventListener() {} }));
});
afterEach(() => {
  vi.unstubAllGlobals();
  document.body.replaceChildren();
});

async function openTerminal(hold: boolean) {
  const box = document.createElement("div");
  document.body.append(box);
  const term = new Terminal({ cols: 20, rows: 4 });
  term.open(box);
  const held = hold && holdRedrawsWhilePaused(term);
  const rows = box.querySelector(".xterm-rows")!;
  let rebuilt = 0;
  new MutationObserver((list) => (rebuilt += list.length)).observe(rows, { childList: true, subtree: true, characterData: true });
  await frames();
  rebuilt = 0;
  return { term, box, held, rows, rebuilt: () => rebuilt };
}

describe("a terminal out of sight, drawn with DOM rows", () => {
  it.each([
    ["as xterm.js leaves it, rebuilds its rows on every scroll", false, true],
    ["with its redraws held, rebuilds nothing", true, false],
  ])("%s", async (_name, hold, rebuilds) => {
    const t = await openTerminal(hold);
    expect(t.held).toBe(hold);
    setOnScreen(false);
    for (let i = 0; i < 6; i++) {
      await write(t.term, `line ${i}\r\n`);
      await frames();
    }
    expect(t.rebuilt() > 0).toBe(rebuilds);
    t.term.dispose();
  });

  it("draws what was printed and selected meanwhile once it shows again", async () => {
    const t = await openTerminal(true);
    setOnScreen(false);
    for (let i = 0; i < 6; i++) await write(t.term, `line ${i}\r\n`);
    t.term.selectAll();
    await frames();
    expect(t.rows.textContent).not.toContain("line 5");
    setOnScreen(true);
    await frames();
    expect(t.rows.textContent).toContain("line 5");
    expect(t.box.querySelector(".xterm-selection")!.children.length).toBeGreaterThan(0);
    t.term.dispose();
  });
});
