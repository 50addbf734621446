import { beforeEach, describe, expect, it, vi } from "vitest";
import type { WorkspaceView } from "../ipc/commands";
import { GROUP_PALETTE, ageText, groupColor, monogram, slugOf, sortWorkspaces } from "./workspaceHelpers";
import { useRecents } from "./recents";
import { useGroups } from "../workspace/groups";

const ws = (id: string, extra: Partial<WorkspaceView> = {}): WorkspaceView => ({ id, name: id, agent: "claude", color: "", created_at: 0, ...extra });
const ids = (l: WorkspaceView[]) => l.map((w) => w.id);

describe("workspace helpers", () => {
  it.each([
    ["my app", "MA"], ["caldrow", "CA"], ["web_api-v2", "WA"], ["  ", "?"], ["x", "X"],
    ["S✎", "S"], ["Scratch ✎", "SC"], ["✎ notes", "NO"], ["(web) api", "WA"], ["✎", "✎"],
  ])("monogram(%j) = %s", (name, out) => expect(monogram(name)).toBe(out));

  it("group colour is stable FNV-1a modulo 8, an explicit colour wins", () => {
    expect(groupColor("Work")).toBe(groupColor("Work"));
    expect(GROUP_PALETTE).toContain(groupColor("Clients"));
    expect(groupColor("", null)).toBe(GROUP_PALETTE[2166136261 % 8]);
    expect(groupColor("Work", "#123456")).toBe("#123456");
  });

  it("sorts by name with numbers by value, by group with ungrouped last", () => {
    const list = [ws("1", { name: "ws 10" }), ws("2", { name: "ws 2" }), ws("3", { name: "Alpha", group: "alpha" }), ws("4", { name: "beta", group: "Alpha" })];
    expect(ids(sortWorkspaces(list, "name", {}))).toEqual(["3", "4", "2", "1"]);
    expect(ids(sortWorkspaces(list, "group", {}))).toEqual(["3", "4", "2", "1"]);
    const custom = [ws("x", { position: 2 }), ws("y", { position: 1, created_at: 5 }), ws("z", { position: 1, created_at: 1 })];
    expect(ids(sortWorkspaces(custom, "custom", {}))).toEqual(["z", "y", "x"]);
    expect(ids(sortWorkspaces(custom, "recent", { x: 100 }))).toEqual(["x", "y", "z"]);
  });

  it.each([["My App!", "my-app"], ["!!!", ""], ["a.b_c-d", "a.b_c-d"]])("slug of %j is %j", (n, s) => expect(slugOf(n)).toBe(s));

  it("ages", () => {
    expect([ageText(null), ageText(1000, 30000), ageText(0, 61000), ageText(0, 7200000), ageText(0, 90000000)]).toEqual(["", "now", "1m", "2h", "1d"]);
  });
});

describe("recents and groups", () => {
  beforeEach(() => localStorage.clear());

  it("touching a 25th workspace forgets the oldest", () => {
    vi.useFakeTimers();
    useRecents.setState({ lastFocusedAt: {}, pinned: [] });
    for (let i = 0; i < 25; i++) {
      vi.setSystemTime(1000 + i);
      useRecents.getState().touch(`w${i}`);
    }
    vi.useRealTimers();
    const times = useRecents.getState().lastFocusedAt;
    expect(Object.keys(times)).toHaveLength(24);
    expect(times.w0).toBeUndefined();
  });

  it("ensure adds missing ancestors in order", () => {
    useGroups.setState({ groups: [] });
    useGroups.getState().ensure(["Work/Clients/Acme", "Home"]);
    expect(useGroups.getState().groups.map((g) => g.name)).toEqual(["Work", "Work/Clients", "Work/Clients/Acme", "Home"]);
  });
});
