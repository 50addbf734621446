// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { BranchChip, branchLine, changesLine } from "./ComposerChips";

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

describe("branch chip", () => {
  it("asks only for the files and branch it shows, again after each turn", async () => {
    const bridge = installFakeBridge({ git_changes: () => ({ isRepo: true, branch: null, files: [{ status: " M", path: "a" }] }) });
    const view = await act(async () => render(<BranchChip folder="/repo" lastTurn={1} />));
    expect(screen.getByTestId("chat-branch").textContent).toBe("⎇ HEAD*");
    await act(async () => view.rerender(<BranchChip folder="/repo" lastTurn={2} />));
    expect(bridge.callsOf("git_changes")).toEqual([{ cwd: "/repo" }, { cwd: "/repo" }]);
  });
  it("out of sight asks nothing after a turn, and asks once as it shows again", async () => {
    const bridge = installFakeBridge({ git_changes: () => ({ isRepo: true, branch: "main", files: [] }) });
    const view = await act(async () => render(<BranchChip folder="/repo" lastTurn={1} />));
    await act(async () => view.rerender(<BranchChip folder="/repo" lastTurn={1} shown={false} />));
    await act(async () => view.rerender(<BranchChip folder="/repo" lastTurn={2} shown={false} />));
    await act(async () => view.rerender(<BranchChip folder="/repo" lastTurn={3} shown={false} />));
    expect(bridge.callsOf("git_changes")).toHaveLength(1);
    await act(async () => view.rerender(<BranchChip folder="/repo" lastTurn={3} shown />));
    expect(bridge.callsOf("git_changes")).toHaveLength(2);
    expect(screen.getByTestId("chat-branch").textContent).toBe("⎇ main");
  });
});
