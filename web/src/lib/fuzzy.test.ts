import { describe, expect, it } from "vitest";
import { fuzzyMatch, matchWord, prepare, switcherScore } from "./fuzzy";

describe("fuzzy matcher", () => {
  it.each([
    ["whole word at the start", "new", "New terminal in api", [0, 1, 2]],
    ["word starts", "nt", "New terminal in api", [0, 4]],
    ["a later letter of the same word in a label", "ntm", "New terminal in api", [0, 4, 7]],
    ["camel case starts", "gs", "gitStatus", [0, 3]],
    ["digit after letter", "v2", "api v2 · main", [4, 5]],
  ])("%s", (_n, q, title, positions) => expect(fuzzyMatch(q, title)?.positions).toEqual(positions));

  it("allows skips inside a word only in the label", () => {
    expect(matchWord("ntm", prepare("New terminal in api"), true)).not.toBeNull();
    expect(matchWord("ntm", prepare("New terminal in api"), false)).toBeNull();
    expect(fuzzyMatch("ntm", "Other", ["New terminal in api"])).toBeNull();
  });

  it("needs every word somewhere and prefers the label", () => {
    expect(fuzzyMatch("term api", "New terminal", ["~/src/api"])).not.toBeNull();
    expect(fuzzyMatch("term zzz", "New terminal", ["~/src/api"])).toBeNull();
    const inLabel = fuzzyMatch("api", "api", ["x"])!;
    const inSub = fuzzyMatch("api", "web", ["api"])!;
    expect(inLabel.score).toBeGreaterThan(inSub.score);
    expect(inSub.positions).toEqual([]);
  });

  it("ranks starts, contiguity and early matches higher", () => {
    const score = (q: string, t: string) => fuzzyMatch(q, t)!.score;
    expect(score("set", "Settings")).toBeGreaterThan(score("set", "Reset all"));
    expect(score("term", "Terminal")).toBeGreaterThan(score("term", "New terminal"));
    expect(score("nt", "New terminal")).toBeGreaterThan(score("nt", "Nothing matches here at all"));
  });

  it("scores the quick switcher", () => {
    expect(switcherScore("api", "api")).toBe(1000);
    expect(switcherScore("api", "web-api")).toBe(996);
    expect(switcherScore("", "x")).toBe(1);
    expect(switcherScore("wa", "web api")).toBe(8);
    expect(switcherScore("zz", "web")).toBe(0);
  });
});
