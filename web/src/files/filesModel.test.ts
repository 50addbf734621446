// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { breadcrumbs, checkName, dateText, deletePrompt, displayPath, joinPath, kindLabel, kindOf, nextSort, normalisePath, parentPath, readPrefs, renameSelection, selectionAfterDelete, shellHereCommand, shownEntries, sizeText } from "./filesModel";
import { type RemoteEntry } from "../ipc/commands";

const file = (name: string, over: Partial<RemoteEntry> = {}): RemoteEntry => ({ name, isDir: false, size: 10, modified: 1000, kind: "file", linkDir: false, ...over });
const dir = (name: string, over: Partial<RemoteEntry> = {}) => file(name, { isDir: true, kind: "dir", size: 0, ...over });

describe("remote paths", () => {
  it("normalises, joins, climbs and shows paths", () => {
    expect(normalisePath("a//./b/")).toBe("a/b");
    expect(normalisePath("/")).toBe("/");
    expect(normalisePath("")).toBe(".");
    expect(normalisePath("a/../b")).toBe("a/../b");
    expect(parentPath("a")).toBe(".");
    expect(parentPath("/etc")).toBe("/");
    expect(parentPath("/")).toBe("/");
    expect(displayPath("a/b")).toBe("~/a/b");
    expect(displayPath(".")).toBe("~");
    expect(joinPath("/", "etc")).toBe("/etc");
    expect(joinPath(".", "x")).toBe("x");
    expect(breadcrumbs("/var/log").map((c) => c.path)).toEqual(["/", "/var", "/var/log"]);
    expect(breadcrumbs("a/b").map((c) => c.label)).toEqual(["~", "a", "b"]);
  });

  it("keeps a hostile folder name inside the shell's quotes", () => {
    expect(shellHereCommand("it's; rm -rf ~")).toBe(`sh -c 'cd -- '\\''./it'\\''\\'\\'''\\''s; rm -rf ~'\\'' && exec "\${SHELL:-/bin/sh}" -l'`);
    expect(shellHereCommand("/srv")).toBe(`sh -c 'cd -- '\\''/srv'\\'' && exec "\${SHELL:-/bin/sh}" -l'`);
  });
});

describe("entries", () => {
  it.each([
    [0, "—"],
    [1023, "1023 B"],
    [1536, "1.5 KB"],
    [153600, "150 KB"],
  ])("size %d shows %s", (n, t) => expect(sizeText(n)).toBe(t));

  it("reads dates against the clock", () => {
    const now = 1_700_000_000;
    expect(dateText(now - 30, now)).toBe("just now");
    expect(dateText(now - 600, now)).toBe("10 min ago");
    expect(dateText(now - 86400 - 5, now)).toBe("Yesterday");
    expect(dateText(null, now)).toBe("—");
  });

  it("names kinds by link, name and extension", () => {
    expect(kindLabel(kindOf(file("x", { kind: "symlink", linkDir: true })))).toBe("Folder link");
    expect(kindLabel(kindOf(file("Makefile")))).toBe("Source");
    expect(kindLabel(kindOf(file(".env")))).toBe("Config");
    expect(kindLabel(kindOf(file("a.tar.gz")))).toBe("Archive");
    expect(kindLabel(kindOf(file("fifo", { kind: "other" })))).toBe("Special file");
    expect(kindLabel(kindOf(file("notes")))).toBe("File");
  });

  it("checks new names, first failing rule first", () => {
    const list = [file("a.txt"), file("b")];
    expect(checkName("  ", list, null)).toBe("Type a name.");
    expect(checkName("..", list, null)).toBe("“.” and “..” can't be used as names.");
    expect(checkName("x/y", list, null)).toBe("A name can't contain “/”.");
    expect(checkName("x\ny", list, null)).toBe("A name can't contain line breaks or other control characters.");
    expect(checkName("-rf", list, null)).toBe("A name can't start with “-”.");
    expect(checkName("é".repeat(128), list, null)).toBe("That name is too long.");
    expect(checkName("b", list, "a.txt")).toBe("There's already something called “b” here.");
    expect(checkName("a.txt", list, "a.txt")).toBeNull();
    expect(renameSelection("notes.txt", false)).toEqual([0, 5]);
    expect(renameSelection(".env", false)).toEqual([0, 4]);
  });

  it("puts folders first, sorts, filters and hides", () => {
    const list = [file("b", { size: 5 }), dir("z"), file("a10", { size: 50 }), file("a9", { size: 1 }), file(".hidden"), file("l", { kind: "symlink", linkDir: true })];
    const names = (p: Parameters<typeof shownEntries>[1], f = "") => shownEntries(list, p, f).map((e) => e.name);
    expect(names({ hidden: false, sort: "name", desc: false })).toEqual(["l", "z", "a9", "a10", "b"]);
    expect(names({ hidden: false, sort: "size", desc: true })).toEqual(["l", "z", "a10", "b", "a9"]);
    expect(names({ hidden: true, sort: "name", desc: false }, "A")).toEqual(["a9", "a10"]);
    expect(nextSort({ hidden: false, sort: "name", desc: false }, "size")).toEqual({ hidden: false, sort: "size", desc: true });
    expect(nextSort({ hidden: false, sort: "kind", desc: false }, "kind").desc).toBe(true);
  });

  it("lays stored preferences over the defaults", () => {
    localStorage.setItem("caldrow.quietFiles.v1", JSON.stringify({ sort: "size" }));
    expect(readPrefs()).toEqual({ hidden: false, sort: "size", desc: false });
    localStorage.setItem("caldrow.quietFiles.v1", "[1]");
    expect(readPrefs()).toEqual({ hidden: false, sort: "name", desc: false });
  });

  it("selects the next entry after a delete", () => {
    expect(selectionAfterDelete(["a", "b", "c"], new Set(["b"]))).toBe("c");
    expect(selectionAfterDelete(["a", "b", "c"], new Set(["b", "c"]))).toBe("a");
    expect(selectionAfterDelete(["a"], new Set(["a"]))).toBeNull();
  });

  it("words delete confirmations by what goes", () => {
    expect(deletePrompt([dir("d")], "web").confirmLabel).toBe("Delete folder");
    expect(deletePrompt([file("l", { kind: "symlink" })], "web").title).toBe("Delete the link “l”?");
    const many = deletePrompt([dir("d1"), dir("d2"), ...Array.from({ length: 8 }, (_, i) => file(`f${i}`))], "web");
    expect(many.title).toBe("Delete 10 items?");
    expect(many.message).toBe("The 2 folders go with everything in them, from web. This can't be undone.");
    expect(many.items?.at(-1)).toBe("and 2 more");
    expect(many.items?.[0]).toBe("d1/ — and everything in it");
  });
});
