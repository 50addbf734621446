import { describe, expect, it } from "vitest";
import { rankEntries, snippetEntry, usageText } from "./libraryModel";

describe("library list", () => {
  const e = (id: string, title: string, body = "", lastUsedAt = 0) => ({ id, title, body, uses: lastUsedAt ? 1 : 0, lastUsedAt });
  it("puts used entries first, newest use first, without a search", () => {
    expect(rankEntries([e("a", "A"), e("b", "B", "", 5), e("c", "C", "", 9)], "").map((r) => r.entry.id)).toEqual(["c", "b", "a"]);
  });
  it("finds a snippet by a word of its description", () => {
    const s = snippetEntry({ id: "s", name: "Serve", command: "npx serve", description: "static preview server" }, {});
    const ranked = rankEntries([s, e("x", "Other", "nothing")], "preview");
    expect(ranked.map((r) => r.entry.id)).toEqual(["s"]);
    expect(rankEntries([s], "srv")[0].positions).toEqual([0, 2, 3]);
  });
  it("words usage", () => {
    const now = Date.now();
    expect(usageText(0, 0)).toBe("");
    expect(usageText(1, now, now)).toBe("used once · just now");
    expect(usageText(3, now - 3 * 3600_000, now)).toMatch(/^used 3 times · .+ ago$/);
  });
});
