import { describe, expect, it } from "vitest";
import { findPathLinks, matchPrompts, pasteThroughEmulator, selectionPromptTitle } from "./terminalInput";

describe("paste rule", () => {
  it.each([
    ["one-line command, direct", "ls -la", false, false],
    ["two lines go through the emulator", "ls\npwd", false, true],
    ["900 bytes go through the emulator", "a".repeat(900), false, true],
    ["a tab is typed", "a\tb", false, false],
    ["forced always goes through", "ls", true, true],
  ])("%s", (_n, text, forced, emulator) => expect(pasteThroughEmulator(text, forced)).toBe(emulator));
});

describe("path links", () => {
  it("covers the path and its position, opening the path alone", () => {
    const [l] = findPathLinks("error at (/home/u/src/app.ts:12:5).");
    expect(l.text).toBe("/home/u/src/app.ts:12:5");
    expect(l.path).toBe("/home/u/src/app.ts");
  });
  it("skips tiny paths and addresses", () => {
    expect(findPathLinks("cd /a")).toEqual([]);
    expect(findPathLinks("see https://example.com/x/y")).toEqual([]);
    expect(findPathLinks("dir /tmp/build/ done").map((l) => l.path)).toEqual(["/tmp/build"]);
  });
});

describe("small helpers", () => {
  it("filters prompts by title and body", () => {
    const ps = [{ title: "Review", body: "staged diff" }, { title: "Tests", body: "cover edges" }];
    expect(matchPrompts(ps, " DIFF ").map((p) => p.title)).toEqual(["Review"]);
    expect(matchPrompts(ps, "")).toHaveLength(2);
  });
  it("titles a saved selection", () => {
    expect(selectionPromptTitle("\n  \nrest")).toBe("Saved selection");
    expect(selectionPromptTitle("x".repeat(80) + "\nmore")).toBe("x".repeat(60));
  });
});

