import { describe, expect, it } from "vitest";
import { branchLine, changesLine } from "./ComposerChips";

describe("branch pop-over", () => {
  it("shows the branch with how far it is ahead and behind", () => {
    expect(branchLine("main*", { isRepo: true, branch: "feat", ahead: 2, behind: 1 })).toBe("feat ↑2 ↓1");
    expect(branchLine("main*", null)).toBe("main");
  });
  it.each([
    [undefined, false, "Checking for changes…", null],
    [{ isRepo: true, changed: 1 }, true, "1 file changed", 1],
    [{ isRepo: true, changed: 3 }, true, "3 files changed", 3],
    [{ isRepo: true, changed: 0 }, false, "Working tree clean", 0],
    [null, true, "Uncommitted changes", null],
  ] as const)("%j (chip dirty %s) reads %s", (summary, dirty, text, count) => {
    expect(changesLine(summary, dirty)).toEqual({ text, count });
  });
});
