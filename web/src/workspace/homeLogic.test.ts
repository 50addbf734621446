import { describe, expect, it } from "vitest";
import { mergeCustomOrder, rangeBetween, visibleChips } from "./homeLogic";

const g = ["a", "b", "c", "d", "e", "f", "g", "h"];
const ws = (id: string, position: number) => ({ id, name: id, agent: "", color: "", created_at: 0, position });

describe("home rules", () => {
  it("with 8 groups and the 8th selected, shows the first 5, then the 8th, and +2", () => {
    expect(visibleChips(g, "h")).toEqual({ shown: ["a", "b", "c", "d", "e", "h"], more: ["f", "g"] });
    expect(visibleChips(g, "b").shown).toEqual(["a", "b", "c", "d", "e", "f"]);
    expect(visibleChips(["x"], null)).toEqual({ shown: ["x"], more: [] });
  });

  it("refills the positions of the shown rows with their new order", () => {
    const all = [ws("a", 1), ws("b", 2), ws("c", 3), ws("d", 4)];
    expect(mergeCustomOrder(all, ["d", "b"])).toEqual(["a", "d", "c", "b"]);
  });

  it("selects ranges in list order", () => {
    expect(rangeBetween(["a", "b", "c", "d"], "d", "b")).toEqual(["b", "c", "d"]);
    expect(rangeBetween(["a"], "x", "a")).toEqual(["a"]);
  });
});
