import { describe, expect, it } from "vitest";
import type { LeftBehindItem } from "../ipc/commands";
import { groupLabel, noteLeftBehind, noticeOf, sizeText, statusLine, useLeftBehind } from "./leftBehind";

const item = (path: string, extra: Partial<LeftBehindItem> = {}): LeftBehindItem => ({ path, dir: false, bytes: 10, notable: true, canMove: true, missingAtHome: false, adds: 0, differs: [], brings: [], bringsTotal: 0, ...extra });

describe("left-behind files", () => {
  it.each([
    ["nothing was found", [], false],
    ["only empty former homes", [{ workspaceId: "w", name: "A", items: [] }], false],
    ["a file was left", [{ workspaceId: "w", name: "A", items: [item(".npmrc")] }], true],
  ])("are offered only when something is left: %s", (_, groups, any) => {
    useLeftBehind.setState({ any: !any });
    noteLeftBehind(groups as never);
    expect(useLeftBehind.getState().any).toBe(any);
  });

  it.each([
    [0, "—"],
    [512, "512 B"],
    [1536, "1.5 KB"],
    [200 * 1024, "200 KB"],
    [5 * 1024 ** 4 * 1024, "5120 TB"],
  ])("size %i reads %s", (n, t) => expect(sizeText(n)).toBe(t));

  it("words each status", () => {
    expect(statusLine(item(".npmrc", { adds: 3 }))).toBe("Brings 3 settings your home lacks");
    expect(statusLine(item(".config/x", { adds: 1, differs: ["a"] }))).toBe("Brings 1 file your home lacks; 1 file differs from yours and stays");
    expect(statusLine(item("x", { missingAtHome: true }))).toBe("Not in your home — moves as it is");
    expect(statusLine(item("x", { canMove: false, differs: ["a", "b", "c"] }))).toBe("Differs from yours: a, b and 1 more — compare in the file manager");
    expect(statusLine(item("x", { canMove: false }))).toBe("Your home has its own — an app's data isn't mixed");
  });

  it("notices unseen notable items only, naming removed workspaces", () => {
    const groups = [
      { workspaceId: "w1", name: "api", folder: "/h1", items: [item(".npmrc"), item(".cache", { notable: false })] },
      { workspaceId: "w2", name: null, folder: "/h2", items: [item(".gitconfig"), item(".zshrc")] },
    ];
    expect(groupLabel(groups[1])).toBe("a removed workspace");
    expect(noticeOf(groups, new Set())).toEqual({
      title: "Settings stayed in workspaces' old folders",
      body: ".npmrc in “api”, .gitconfig in a removed workspace and 1 more: the tools that saved them no longer look there. Caldrow can move them to your home.",
    });
    expect(noticeOf(groups, new Set(["w1:.npmrc", "w2:.gitconfig", "w2:.zshrc"]))).toBeNull();
    expect(noticeOf(groups, new Set(["w1:.npmrc", "w2:.gitconfig"]))?.title).toBe("A setting stayed in a workspace's old folder");
  });
});
