import { describe, expect, it } from "vitest";
import { enteringKeys, entranceFrames } from "./entrance";

describe("block entrance", () => {
  const all = (k: string) => k !== "hidden";
  it("animates only new blocks that are visible, the last six at most", () => {
    expect(enteringKeys(new Set(["a", "b"]), ["a", "b", "c"], all)).toEqual(["c"]);
    expect(enteringKeys(new Set(["a"]), ["a", "hidden", "c"], all)).toEqual(["c"]);
    const many = Array.from({ length: 10 }, (_, i) => `n${i}`);
    expect(enteringKeys(new Set(), many, all)).toEqual(["n4", "n5", "n6", "n7", "n8", "n9"]);
    expect(enteringKeys(new Set(many), many, all)).toEqual([]);
    // Earlier blocks shown again above the ones there were don't enter.
    expect(enteringKeys(new Set(["a"]), ["x", "y", "a", "c"], all)).toEqual(["c"]);
  });

  it.each([
    ["the user's", true, "translateY(8px) scale(0.985)"],
    ["any other", false, "translateY(4px)"],
  ])("%s block rises from %s", (_, user, from) => {
    expect(entranceFrames(user)).toEqual([{ opacity: 0, transform: from }, { opacity: 1, transform: "none" }]);
  });
});
