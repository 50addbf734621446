import { describe, expect, it } from "vitest";
import { filterShortcuts, rowKeys } from "./shortcuts";

describe("shortcut sheet", () => {
  it("draws keys in the Linux map, ranges with 'to' and alternatives apart", () => {
    expect(rowKeys("⌃⇧1 … ⌃⇧9")).toEqual([["Ctrl+Shift+1", "to", "Ctrl+Shift+9"]]);
    expect(rowKeys("⌘[ / ⌘]")).toEqual([["Ctrl+["], ["Ctrl+]"]]);
    expect(rowKeys("⌘C", true)).toEqual([["Ctrl+Shift+C"]]);
    expect(rowKeys("⌘⇧K", true)).toEqual([["Ctrl+Alt+Shift+K"]]);
  });

  it("finds rows by description, section or keys and drops empty sections", () => {
    expect(filterShortcuts("quick").flatMap((s) => s.rows.map((r) => r.text))).toEqual(["Quick switcher"]);
    expect(filterShortcuts("terminal").map((s) => s.title)).toContain("Terminal");
    expect(filterShortcuts("ctrl+shift+c").flatMap((s) => s.rows.map((r) => r.text))).toContain("Copy selection");
    expect(filterShortcuts("zzzz")).toEqual([]);
  });
});
