import { describe, expect, it } from "vitest";
import { createProblem, derivedName, isRepoUrl, pathLine } from "./newWorkspaceLogic";

describe("new workspace rules", () => {
  it.each([
    ["https://example.com/owner/repo", true],
    ["git@example.com:owner/repo.git", true],
    ["ssh://git@example.com/owner/repo", true],
    ["/srv/repos/thing.git", true],
    ["my repo.git", false],
    ["https://example.com", false],
    ["not a url", false],
  ])("isRepoUrl(%j) = %s", (u, ok) => expect(isRepoUrl(u)).toBe(ok));

  it("derives names from the folder or the repository", () => {
    expect(derivedName("folder", "~/code/api/", "")).toBe("api");
    expect(derivedName("folder", "~", "")).toBe("");
    expect(derivedName("clone", "", "git@example.com:me/tool.git")).toBe("tool");
    expect(derivedName("empty", "/x", "")).toBe("");
  });

  it("shows where the workspace will live", () => {
    expect(pathLine("empty", "", "", "/srv/Projects", "My App!")).toBe("/srv/Projects/my-app");
    expect(pathLine("clone", "", "", "/srv", "")).toBe("/srv/…");
    expect(pathLine("folder", "", "", "", "")).toBe("~");
  });

  it.each([
    [{ name: " " }, "Give it a name."],
    [{ name: "demo\u001b]52;c;aGk=\u0007", mode: "empty" as const }, "A workspace name can't contain control characters (such as escape or a line break)."],
    [{ name: "tab\u009bname" }, "A workspace name can't contain control characters (such as escape or a line break)."],
    [{ mode: "clone" as const }, "Paste the repository URL to clone."],
    [{ mode: "empty" as const, worktree: true }, "A worktree needs an existing repository folder."],
    [{ worktree: true, folder: "" }, "Pick the repository folder for the worktree."],
    [{ folderMissing: true }, "There's no folder at ~/x."],
    [{}, null],
  ])("problem %#", (patch, problem) => {
    expect(createProblem({ name: "a", mode: "folder", url: "", worktree: false, folder: "~/x", folderMissing: false, ...patch })).toBe(problem);
  });
});
