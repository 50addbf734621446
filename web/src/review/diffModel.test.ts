import { describe, expect, it } from "vitest";
import { changedForCommit, classifyDiffLines, draftSubject, hunkPickable, hunkTexts, linesSignature, reviewFiles, reviewRows, setCommitType, splitPairs, stagedChanged } from "./diffModel";
import { type GitChanges } from "../ipc/commands";

function answer(files: GitChanges["files"], diff: string, staged: string | null = null, unstaged: string | null = null): GitChanges {
  return { isRepo: true, branch: "main", root: "/r", files, filesTruncated: false, diff, diffTruncated: false, stagedDiff: staged, unstagedDiff: unstaged, sidesTruncated: false };
}

const section = (path: string, body: string) => `diff --git a/${path} b/${path}\nindex 1..2 100644\n--- a/${path}\n+++ b/${path}\n${body}`;

describe("classifyDiffLines", () => {
  it("reads counts, missing counts and notes", () => {
    const lines = ["diff --git a/f b/f", "@@ -3 +3 @@", "-a", "\\ No newline at end of file", "+b", "header again"];
    expect(classifyDiffLines(lines)).toEqual(["header", "hunk", "del", "note", "add", "header"]);
  });
});

describe("reviewFiles and reviewRows", () => {
  it("splits a partly staged file into its two sections with their own hunk texts", () => {
    const staged = section("f.txt", "@@ -1,2 +1,2 @@\n a\n-b\n+B\n");
    const unstaged = section("f.txt", "@@ -9 +9 @@\n-x\n+y\n");
    const files = reviewFiles(answer([{ status: "MM", path: "f.txt" }], staged + unstaged, staged, unstaged));
    expect(files[0].stage).toBe("part");
    const { rows, hunks, labels } = reviewRows(files[0]);
    expect(labels).toEqual([
      { row: 0, side: "staged", hunks: 1 },
      { row: 4, side: "unstaged", hunks: 1 },
    ]);
    expect(hunks.map((h) => [h.side, h.text, h.whole])).toEqual([
      ["staged", "@@ -1,2 +1,2 @@\n a\n-b\n+B\n", null],
      ["unstaged", "@@ -9 +9 @@\n-x\n+y\n", null],
    ]);
    expect(rows[1]).toEqual({ kind: "ctx", oldNo: 1, newNo: 1, text: "a" });
    expect(hunkPickable(rows, hunks, 0)).toBe(true);
  });

  it("takes status paths verbatim, even quotes and arrows, and finds C-quoted headers", () => {
    const quotedName = 'say "hi"';
    const diff =
      section("a -> b", "@@ -0,0 +1 @@\n+x\n") +
      `diff --git "a/say \\"hi\\"" "b/say \\"hi\\""\nnew file mode 100644\n--- /dev/null\n+++ "b/say \\"hi\\""\n@@ -0,0 +1 @@\n+q\n`;
    const files = reviewFiles(answer([{ status: "??", path: "a -> b" }, { status: "??", path: quotedName }], diff, "", diff));
    expect(files.map((f) => [f.path, f.adds])).toEqual([["a -> b", 1], [quotedName, 1]]);
    const { hunks } = reviewRows(files[1]);
    expect(hunks[0].whole).toBe("new");
  });

  it("shows an added file with an empty staged diff as one unsplit hunk", () => {
    const diff = section("n.txt", "@@ -0,0 +1,2 @@\n+a\n+b\n");
    const files = reviewFiles(answer([{ status: "A ", path: "n.txt" }], diff, "", ""));
    const { hunks } = reviewRows(files[0]);
    expect(hunks).toEqual([{ row: 0, text: "@@ -0,0 +1,2 @@\n+a\n+b\n", side: "unstaged", whole: "unsplit" }]);
    expect(files[0].stage).toBe("all");
  });

  it("cuts rows at the limit, dropping hunks and picks that no longer fit", () => {
    const body = "@@ -1,3 +1,3 @@\n-a\n+b\n c\n d\n";
    const files = reviewFiles(answer([{ status: " M", path: "f" }], section("f", body), "", section("f", body)));
    const { rows, hunks } = reviewRows(files[0], 3);
    expect(rows.length).toBe(3);
    expect(hunkPickable(rows, hunks, 0)).toBe(false);
  });
});

describe("hunkTexts", () => {
  it("takes a trailing no-newline marker into the hunk", () => {
    expect(hunkTexts(["@@ -1 +1 @@", "-a", "+b", "\\ No newline at end of file", "diff --git a/x b/x"])).toEqual([
      "@@ -1 +1 @@\n-a\n+b\n\\ No newline at end of file\n",
    ]);
  });
});

describe("splitPairs", () => {
  it("pairs removed with added lines and fills the shorter side", () => {
    const row = (kind: "del" | "add" | "ctx", text: string) => ({ kind, oldNo: null, newNo: null, text });
    const pairs = splitPairs([row("del", "a"), row("add", "b"), row("add", "c"), row("ctx", "d")]);
    expect(pairs.map((p) => [p.left?.text ?? null, p.right?.text ?? null])).toEqual([
      ["a", "b"],
      [null, "c"],
      ["d", "d"],
    ]);
  });
});

describe("signatures", () => {
  it("wraps to 32 bits and notices a changed file", () => {
    expect(linesSignature([])).toBe("0:0");
    expect(linesSignature(["ab"])).toBe(`1:${97 * 31 + 98}`);
    const before = reviewFiles(answer([{ status: "M ", path: "f" }], section("f", "@@ -1 +1 @@\n-a\n+b\n")));
    const after = reviewFiles(answer([{ status: "M ", path: "f" }, { status: "??", path: "g" }], section("f", "@@ -1 +1 @@\n-a\n+c\n")));
    expect(stagedChanged(before, after)).toEqual(["f"]);
    expect(changedForCommit(before, before, ["f"], true)).toEqual([]);
    expect(changedForCommit(before, after, [], true)).toEqual(["g"]);
  });
});

describe("commit messages", () => {
  it("drafts a subject from the agent's summary", () => {
    expect(draftSubject("## Fixed the `parser` crash. Also more")).toBe("Fixed the parser crash");
    const long = "word ".repeat(10) + "x".repeat(50) + " tail tail";
    expect(draftSubject(long)).toBe("word ".repeat(10).trim());
    const one = "a".repeat(20) + " " + "b".repeat(79);
    expect(draftSubject(one)).toBe(one.slice(0, 72));
  });

  it("sets, swaps and removes the type prefix", () => {
    expect(setCommitType("fix(ui)!: text", "feat")).toBe("feat(ui)!: text");
    expect(setCommitType("fix(ui)!: text", "fix")).toBe("text");
    expect(setCommitType("wip: stuff", "docs")).toBe("docs: wip: stuff");
  });
});
