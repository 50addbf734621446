import { describe, expect, it } from "vitest";
import { matchCount, matchMarks } from "./TerminalOverlays";

describe("terminal search bar", () => {
  it.each([
    [null, ""],
    [{ resultIndex: 0, resultCount: 1 }, "1 of 1"],
    [{ resultIndex: 2, resultCount: 7 }, "3 of 7"],
    [{ resultIndex: -1, resultCount: 0 }, "0 of 0"],
    [{ resultIndex: -1, resultCount: 1000 }, "1000+"],
  ])("counts %j as %j", (result, shown) => expect(matchCount(result)).toBe(shown));

  it("marks matches in the theme's colours as the add-on takes them, else in its own", () => {
    expect(matchMarks({ yellow: "#aabbcc", brightYellow: "#ddeeff" })).toMatchObject({ matchBorder: "#aabbcc", activeMatchBackground: "#ddeeff" });
    expect(matchMarks({ yellow: "rgba(1,2,3,0.5)" }).matchOverviewRuler).toMatch(/^#[0-9a-f]{6}$/i);
    expect(matchMarks(undefined).activeMatchColorOverviewRuler).toMatch(/^#[0-9a-f]{6}$/i);
  });
});
