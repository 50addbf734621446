import { beforeEach, describe, expect, it } from "vitest";
import { completionQuery, suggestionsFor } from "./folderCompletion";
import { loadTemplates, useTemplates } from "../workspace/templates";

describe("folder completion", () => {
  it.each([
    ["~/Pro", { parent: "~", prefix: "Pro" }],
    ["~", { parent: "~", prefix: "" }],
    ["/us", { parent: "/", prefix: "us" }],
    ["relative", null],
    ["", null],
  ])("%j", (text, q) => expect(completionQuery(text)).toEqual(q));

  it("offers matching sub-folders with a trailing slash, at most 8, never the exact name", () => {
    const names = ["Projects", "proto", "Pro", "Music", ...Array.from({ length: 10 }, (_, i) => `pro${i}`)];
    const out = suggestionsFor({ parent: "~", prefix: "Pro" }, names);
    expect(out).toHaveLength(8);
    expect(out[0]).toEqual({ name: "Projects", path: "~/Projects/" });
    expect(out.map((s) => s.name)).not.toContain("Pro");
    expect(suggestionsFor({ parent: "/", prefix: "" }, ["usr"])).toEqual([{ name: "usr", path: "/usr/" }]);
  });
});

describe("templates", () => {
  beforeEach(() => {
    localStorage.clear();
    useTemplates.setState({ templates: [] });
  });

  it("stores newest first and names blanks", () => {
    const base = { agent: "claude", color: "#fff", cwd: null, group: null, autoStartCommand: null, layout: null };
    useTemplates.getState().create({ ...base, name: "one" });
    useTemplates.getState().create({ ...base, name: "  " });
    expect(loadTemplates().map((t) => t.name)).toEqual(["Untitled template", "one"]);
    expect(loadTemplates()[0].id).toMatch(/^[0-9a-z]+-[0-9a-z]{6}$/);
  });

  it("drops entries without string id, name, agent and colour", () => {
    localStorage.setItem("caldrow.templates.v1", JSON.stringify([{ id: "x", name: "n", agent: "a" }, { id: "y", name: "n", agent: "a", color: "c", cwd: 3 }]));
    expect(loadTemplates()).toMatchObject([{ id: "y", cwd: null }]);
  });
});
