import { beforeEach, describe, expect, it } from "vitest";
import { buildSections, loadRecent, parseInput, recordRecent, type PaletteItem } from "./paletteModel";

const item = (key: string, section: PaletteItem["section"], label: string, extra: Partial<PaletteItem> = {}): PaletteItem => ({ key, section, label, run: () => undefined, ...extra });
const items = [
  item("w:1", "workspaces", "api", { sub: "~/src/api" }),
  item("w:2", "workspaces", "web-api"),
  item("q:s1", "waiting", "api › claude"),
  item("s:s2", "sessions", "api › shell", { keywords: ["/src/api"] }),
  item("c:term", "commands", "New terminal in api", { keywords: ["shell"] }),
  item("c:home", "commands", "Go to Workspaces", { keywords: ["home"] }),
  item("c:close", "commands", "Close this session"),
];

beforeEach(() => localStorage.clear());

describe("command palette sections", () => {
  it("shows waiting, recent, workspaces and commands without a query, recent items once", () => {
    const s = buildSections(items, "", false, ["c:home", "gone"]);
    expect(s.map((x) => x.title)).toEqual(["Waiting on you", "Recent", "Workspaces", "Commands"]);
    expect(s[1].rows.map((r) => r.item.key)).toEqual(["c:home"]);
    expect(s[3].rows.map((r) => r.item.key)).toEqual(["c:term", "c:close"]);
  });

  it("orders sections by their best match and drops empty ones", () => {
    const s = buildSections(items, "api", false, []);
    expect(s[0].title).toBe("Workspaces");
    expect(s[0].rows.map((r) => r.item.key)).toEqual(["w:1", "w:2"]);
    expect(s.map((x) => x.title)).not.toContain("Hosts");
  });

  it("enters commands-only with > and matches commands only", () => {
    expect(parseInput(">term", false)).toEqual({ query: "term", commandsOnly: true });
    expect(parseInput("term", true)).toEqual({ query: "term", commandsOnly: true });
    const s = buildSections(items, "term", true, []);
    expect(s.map((x) => x.rows.map((r) => r.item.key))).toEqual([["c:term"]]);
    expect(s[0].rows[0].positions.length).toBeGreaterThan(0);
  });

  it("offers the commands that come close when nothing matches", () => {
    const wsset = item("c:wsset", "commands", "Workspace settings — api", { sub: "rename, agent, folder, env, delete" });
    expect(buildSections([...items, wsset], "environment", false, [])).toEqual([{ id: "near", title: "Commands", rows: [{ item: wsset, score: 0, positions: [] }] }]);
    expect(buildSections([...items, wsset], "environment settings", false, []).map((s) => s.rows.map((r) => r.item.key))).toEqual([["c:wsset"]]);
    // Something that matches keeps the sections as they were; a word nothing begins with finds nothing.
    expect(buildSections([...items, wsset], "env", false, []).map((s) => s.id)).toEqual(["commands"]);
    expect(buildSections([...items, wsset], "environment zebra", false, [])).toEqual([]);
    expect(buildSections([...items, wsset], "en", false, []).map((s) => s.id)).not.toContain("near");
  });

  it("records recent keys newest first, never closing", () => {
    recordRecent("a");
    recordRecent("b");
    recordRecent("a");
    recordRecent("c:close");
    expect(loadRecent()).toEqual(["a", "b"]);
  });
});
