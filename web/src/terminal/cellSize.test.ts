import { beforeEach, describe, expect, it } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { forgetCellsForTests, proposeGrid, rememberCell, rememberCellOf } from "./cellSize";

const font = { fontFamily: "Mono", fontSize: 12, lineHeight: 1.15 };

beforeEach(() => forgetCellsForTests());

describe("the grid of a terminal that has not shown yet", () => {
  it.each([
    { what: "a box of the measured font, less the scroll bar", options: { ...font, scrollback: 1000 }, box: [800, 500], grid: { cols: 100, rows: 31 } },
    { what: "no scroll bar without a scrollback", options: { ...font, scrollback: 0 }, box: [800, 500], grid: { cols: 102, rows: 31 } },
    { what: "the overview ruler's width for the scroll bar", options: { ...font, scrollback: 1000, overviewRuler: { width: 30 } }, box: [800, 500], grid: { cols: 98, rows: 31 } },
    { what: "at least two columns and a row in a tiny box", options: { ...font, scrollback: 1000 }, box: [5, 3], grid: { cols: 2, rows: 1 } },
    { what: "nothing for a font no terminal measured", options: { ...font, fontSize: 14, scrollback: 1000 }, box: [800, 500], grid: undefined },
  ])("$what", ({ options, box, grid }) => {
    rememberCell(font, { width: 7.8, height: 16 });
    expect(proposeGrid(options, box[0], box[1])).toEqual(grid);
  });

  it("takes the cell an opened terminal measured, and none it has not measured", () => {
    const opened = (cell: { width: number; height: number } | undefined) =>
      ({ options: font, _core: { _renderService: { dimensions: { css: { cell } } } } }) as unknown as Terminal;
    rememberCellOf(opened({ width: 0, height: 0 }));
    rememberCellOf(opened(undefined));
    rememberCellOf({ options: font } as unknown as Terminal);
    expect(proposeGrid({ ...font, scrollback: 0 }, 800, 500)).toBeUndefined();
    rememberCellOf(opened({ width: 8, height: 20 }));
    expect(proposeGrid({ ...font, scrollback: 0 }, 800, 500)).toEqual({ cols: 100, rows: 25 });
  });
});
