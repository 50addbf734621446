import { describe, expect, it } from "vitest";
import { normaliseEntries, placeAtPoint, placePopover, placeUnder, typeaheadIndex } from "./menuModel";

const labels = (l: ReturnType<typeof normaliseEntries>) => l.map((e) => (e === "-" ? "-" : e.label));
const win = { w: 1000, h: 800 };

describe("menu model", () => {
  it("moves danger entries last after a separator and tidies separators", () => {
    expect(labels(normaliseEntries([{ label: "Delete", danger: true }, "-", { label: "Open" }, null, "-", "-", { label: "Rename" }, false, "-"]))).toEqual([
      "Open", "-", "Rename", "-", "Delete",
    ]);
    expect(normaliseEntries([null, "-"])).toEqual([]);
  });

  it("places menus inside the window", () => {
    expect(placeAtPoint(100, 100, { w: 200, h: 100 }, win)).toEqual({ left: 100, top: 100, side: "below" });
    expect(placeAtPoint(900, 750, { w: 200, h: 100 }, win)).toEqual({ left: 700, top: 650, side: "above" });
    const a = { left: 50, top: 760, right: 150, bottom: 780, width: 100 };
    expect(placeUnder(a, { w: 200, h: 100 }, win)).toEqual({ left: 50, top: 656, side: "above" });
  });

  it("a popover near the bottom opens above its anchor", () => {
    const a = { left: 400, top: 700, right: 500, bottom: 720, width: 100 };
    expect(placePopover(a, { w: 320, h: 300 }, win, "right")).toMatchObject({ left: 180, top: 394, side: "above", maxHeight: null });
    const top = { left: 0, top: 10, right: 40, bottom: 40, width: 40 };
    expect(placePopover(top, { w: 320, h: 300 }, win, "left")).toMatchObject({ left: 8, top: 46, side: "below" });
  });

  it("type-ahead cycles through items with a repeated letter", () => {
    const l = ["Open", "Rename", "Redraw", "Close"];
    const first = typeaheadIndex(l, "r", -1);
    expect(first).toBe(1);
    expect(typeaheadIndex(l, "rr", first)).toBe(2);
    expect(typeaheadIndex(l, "rr", 2)).toBe(1);
    expect(typeaheadIndex(l, "red", 0)).toBe(2);
  });
});
