import { describe, expect, it } from "vitest";
import { cellRect, fittingLayouts, isTooSmall, layoutCells, layoutSeams, mainFractionAt, neighbourOf, segmentCss, splitTracksAt, trackWeights } from "./geometry";

const rects = (cells: ReturnType<typeof layoutCells>, w: number, h: number) => cells.map((c) => cellRect(c, w, h));

describe("stage geometry", () => {
  it("auto: five blocks on 1100 px make 3 columns and 2 rows, the second row halved", () => {
    const r = rects(layoutCells({ layout: "auto", count: 5, stageWidth: 1100 }), 1100, 600);
    expect(r.slice(0, 3).map((c) => Math.round(c.w))).toEqual([361, 361, 361]);
    expect(r.slice(3).map((c) => c.w)).toEqual([546, 546]);
    expect(r[3]).toMatchObject({ x: 0, y: 304 });
    expect(r[4].x).toBe(554);
  });

  it.each([
    ["none", "auto", 0, 0],
    ["one fills the stage", "rows", 1, 1],
    ["auto without width is one row", "auto", 3, 3],
  ] as const)("%s", (_n, layout, count, cells) => {
    const out = layoutCells({ layout, count, stageWidth: null });
    expect(out).toHaveLength(cells);
    if (count === 3) expect(new Set(out.map((c) => c.y.s))).toEqual(new Set([0]));
  });

  it("main-right: main on the left at the clamped fraction, the rest stacked", () => {
    const cells = layoutCells({ layout: "main-right", count: 3, stageWidth: 1000, mainFraction: 0.95 });
    const r = rects(cells, 1008, 408);
    expect(r[0]).toEqual({ x: 0, y: 0, w: 0.85 * 1000, h: 408 });
    expect(r[1]).toEqual({ x: 858, y: 0, w: 150.00000000000003, h: 200 });
    expect(r[2].y).toBe(208);
    expect(segmentCss(cells[1].y)).toEqual({ start: "calc(0 * (100% - 8px) + 0px)", size: "calc(0.5 * (100% - 8px))" });
  });

  it("columns on a 700 px stage are too small; rows fit a tall enough stage", () => {
    const cols = layoutCells({ layout: "columns", count: 3, stageWidth: 700 });
    expect(rects(cols, 700, 500)[0].w).toBe(228);
    expect(isTooSmall(cols, 700, 500)).toBe(true);
    const rows = layoutCells({ layout: "rows", count: 3, stageWidth: 700 });
    expect(isTooSmall(rows, 700, 496)).toBe(false);
    expect(isTooSmall(rows, 700, 495)).toBe(true);
    // The header's layout menu offers exactly the layouts that would fit.
    // One column of three (auto), the main block over two halves of 346 px, or three rows.
    expect(fittingLayouts({ count: 3 }, 700, 500)).toEqual(["auto", "main-bottom", "rows"]);
    // 495 px: rows of 159.7 px are too low; only the main layout's lower row is still 165 px.
    expect(fittingLayouts({ count: 3 }, 700, 495)).toEqual(["main-bottom"]);
    // Main + right leaves 290 px on the right of an 860 px stage.
    expect(fittingLayouts({ count: 2 }, 860, 540)).toEqual(["auto", "main-bottom", "columns", "rows"]);
  });

  it("a chat block needs room for its transcript as well as its own rows", () => {
    // The window of 860x540 gives a stage of 844x453: two terminals and a chat in the auto grid
    // make rows of 222 px, enough for a terminal, too little for the chat.
    const chatFirst = [{ chat: true }, { chat: false }, { chat: false }];
    const auto = layoutCells({ layout: "auto", count: 3, stageWidth: 844 });
    expect(isTooSmall(auto, 844, 453)).toBe(false);
    expect(isTooSmall(auto, 844, 453, chatFirst)).toBe(true);
    // No layout fits that stage (the terminals on the right of the main one are 284 px wide); on a
    // 1000 px one the chat has its room big on the left or in a column of the full height, but
    // with its drawer open it needs 410 px.
    expect(fittingLayouts({ count: 3 }, 844, 453, chatFirst)).toEqual([]);
    expect(fittingLayouts({ count: 3 }, 1000, 453, chatFirst)).toEqual(["main-right", "columns"]);
    expect(fittingLayouts({ count: 3 }, 1000, 400, [{ chat: true, drawerOpen: true }, { chat: false }, { chat: false }])).toEqual([]);
    // Where the chat stands matters: last in main + right it is one of the stacked halves.
    expect(isTooSmall(layoutCells({ layout: "main-right", count: 3, stageWidth: 1000 }), 1000, 453, [{ chat: false }, { chat: false }, { chat: true }])).toBe(true);
    // The chat's bound is its height: 320 px passes, 319 px does not.
    const rows = layoutCells({ layout: "rows", count: 2, stageWidth: 844 });
    expect(isTooSmall(rows, 844, 648, [{ chat: true }])).toBe(false);
    expect(isTooSmall(rows, 844, 646, [{ chat: true }])).toBe(true);
  });

  it("track weights fall back to equal on the wrong length or a non-positive weight", () => {
    expect(trackWeights([1, 2], 3)).toEqual([1, 1, 1]);
    expect(trackWeights([1, 0, 2], 3)).toEqual([1, 1, 1]);
    expect(trackWeights([1, 2, 3], 3)).toEqual([1, 2, 3]);
  });

  it("seams: one for main layouts, k−1 for tracks, none for auto", () => {
    expect(layoutSeams("auto", 4, undefined, undefined)).toEqual([]);
    expect(layoutSeams("main-bottom", 3, 0.5, undefined)).toMatchObject([{ axis: "y", kind: "main", value: 50 }]);
    const seams = layoutSeams("columns", 3, undefined, [1, 3, 1]);
    expect(seams.map((s) => [s.index, s.value])).toEqual([[0, 25], [1, 75]]);
    expect(seams[0].pos).toBe("calc(0.2 * (100% - 16px) + 4px)");
  });

  it("dragging seams stops at 15 % and 85 %", () => {
    expect(mainFractionAt(-50, 1000)).toBe(0.15);
    expect(mainFractionAt(5000, 1000)).toBe(0.85);
    expect(mainFractionAt(500, 1008)).toBe(0.496);
    const w = splitTracksAt([1, 1, 1], 0, 10000, 1016);
    expect(w[0]).toBeCloseTo(1.7);
    expect(w[1]).toBeCloseTo(0.3);
    expect(w[2]).toBe(1);
  });

  it("finds neighbours by distance, then overlap", () => {
    const r = rects(layoutCells({ layout: "main-right", count: 3, stageWidth: 1000 }), 1000, 1000);
    expect(neighbourOf(r, 0, "right")).toBe(1);
    expect(neighbourOf(r, 2, "left")).toBe(0);
    expect(neighbourOf(r, 1, "down")).toBe(2);
    expect(neighbourOf(r, 1, "up")).toBe(-1);
    expect(neighbourOf(r, 0, "left")).toBe(-1);
  });
});
