import { afterEach, describe, expect, it } from "vitest";
import { placeInWindow } from "./placeInWindow";

const sized = (w: number, h: number) => {
  const el = document.createElement("div");
  Object.defineProperty(el, "offsetWidth", { configurable: true, get: () => w });
  // A capped menu is as tall as its cap; the cap is taken off before each placing.
  Object.defineProperty(el, "offsetHeight", { configurable: true, get: () => (el.style.maxHeight ? parseFloat(el.style.maxHeight) : h) });
  document.body.appendChild(el);
  return el;
};

const windowOf = (w: number, h: number) => {
  Object.defineProperty(window, "innerWidth", { configurable: true, value: w });
  Object.defineProperty(window, "innerHeight", { configurable: true, value: h });
};

afterEach(() => document.body.replaceChildren());

describe("a menu placed in the window", () => {
  it.each([
    // A right click low in a short block of an 860x513 window: turned up, whole.
    ["low in the window", { x: 400, y: 480 }, [240, 190], { left: "400px", top: "290px", maxHeight: "" }],
    // At the right edge: turned left.
    ["at the right edge", { x: 800, y: 100 }, [240, 190], { left: "560px", top: "100px", maxHeight: "" }],
    // Taller than the window: from the top margin, capped, and it scrolls.
    ["taller than the window", { x: 100, y: 300 }, [240, 600], { left: "100px", top: "8px", maxHeight: "497px" }],
  ] as const)("%s", (_what, at, [w, h], want) => {
    windowOf(860, 513);
    const el = sized(w, h);
    placeInWindow(el, at);
    expect({ left: el.style.left, top: el.style.top, maxHeight: el.style.maxHeight }).toEqual(want);
    expect(el.style.overflowY).toBe(want.maxHeight ? "auto" : "");
  });

  it("under its anchor, the cap comes off again once the window is tall enough", () => {
    windowOf(860, 400);
    const el = sized(200, 450);
    const anchor = { left: 20, top: 40, right: 60, bottom: 60, width: 40 };
    placeInWindow(el, anchor);
    expect([el.style.top, el.style.maxHeight]).toEqual(["8px", "384px"]);
    windowOf(860, 800);
    placeInWindow(el, anchor);
    expect([el.style.left, el.style.top, el.style.maxHeight, el.style.overflowY]).toEqual(["20px", "64px", "", ""]);
  });
});
