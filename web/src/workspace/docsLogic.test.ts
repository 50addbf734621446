import { describe, expect, it } from "vitest";
import { docAge, docSize, filterDocs } from "./docsLogic";
import { followableLink } from "../common/Markdown";

describe("docs viewer texts", () => {
  it.each([
    [512, "512 B"],
    [2048, "2.0 KB"],
    [20_480, "20 KB"],
    [3 * 1_048_576, "3.0 MB"],
  ])("%i bytes read %s", (n, t) => expect(docSize(n)).toBe(t));

  it.each([
    [0, ""],
    [40, "just now"],
    [50, "1m ago"],
    [3 * 3600, "3h ago"],
    [5 * 86400, "5d ago"],
    [90 * 86400, "3mo ago"],
    [800 * 86400, "2y ago"],
  ])("%i seconds ago reads %j", (ago, t) => {
    const now = 2_000_000_000_000;
    expect(docAge(ago === 0 ? 0 : now / 1000 - ago, now)).toBe(t);
  });

  it("filters by name or folder and follows only web links", () => {
    const docs = [{ path: "a/README.md", name: "README.md", dir: "a", size: 1, modified: 1 }, { path: "notes/x.md", name: "x.md", dir: "notes", size: 1, modified: 1 }];
    expect(filterDocs(docs, " NOTES ").map((d) => d.name)).toEqual(["x.md"]);
    expect(followableLink("HTTPS://x.dev")).toBe("HTTPS://x.dev");
    expect(followableLink("./other.md")).toBeNull();
    expect(followableLink("javascript:alert(1)")).toBeNull();
    expect(followableLink("file:///etc/passwd")).toBeNull();
  });
});
