import { describe, expect, it } from "vitest";
import { argumentText, CHUNK_GROUP, quoteText, relativeTime, splitLinks, StreamChunker, streamChunks, turnTokens, turnElapsed, visibleParts } from "./text";

describe("relative time", () => {
  const now = new Date(2026, 5, 20, 12, 0, 0).getTime();
  it.each([
    [now - 30_000, "just now"],
    [now - 5 * 60_000, "5m ago"],
    [now - 3 * 3600_000, "3h ago"],
    [now - 6 * 86400_000, "6d ago"],
    [new Date(2026, 2, 4).getTime(), "Mar 4"],
    [new Date(2025, 11, 24).getTime(), "Dec 24, 2025"],
    [0, ""],
    [Number.NaN, ""],
  ])("%s reads %s", (t, want) => expect(relativeTime(t, now)).toBe(want));
  it("formats turn times and tokens", () => {
    expect([turnElapsed(42_000), turnElapsed(185_000), turnElapsed(4_320_000)]).toEqual(["42s", "3m 5s", "1h 12m"]);
    expect([turnTokens(950), turnTokens(1234), turnTokens(12_600)]).toEqual(["950", "1.2k", "13k"]);
  });
});

describe("stream chunks", () => {
  it("cuts before paragraphs but never inside a fenced block or before a list item", () => {
    const text = "one\n\ntwo\n```\na\n\nb\n```\n\n- item\n\nthree";
    const chunks = streamChunks(text);
    expect(chunks.join("")).toBe(text);
    expect(chunks).toEqual(["one\n\n", "two\n```\na\n\nb\n```\n\n- item\n\n", "three"]);
  });
  it("keeps trailing blank lines with the last chunk", () => {
    expect(streamChunks("a\n\n")).toEqual(["a\n\n"]);
  });
  it.each([
    ["a fenced block that begins a chunk ends it", "one\n\n```ts\nx\n```\nafter", ["one\n\n", "```ts\nx\n```\n", "after"]],
    ["blank lines after it stay with it", "```\nx\n```\n\n- a", ["```\nx\n```\n\n", "- a"]],
    ["a fence closes only on a line of its own kind and length, alone", "```\na\n```ts\n~~~\n``\n\nb\n````\n\nc", ["```\na\n```ts\n~~~\n``\n\nb\n````\n\n", "c"]],
    ["a fence under a paragraph stays with it", "p\n```\nx\n```\nq", ["p\n```\nx\n```\nq"]],
  ])("%s", (_name, text, want) => {
    expect(streamChunks(text)).toEqual(want);
  });
  it("a reply read as it grows is cut as the whole of it is, its full groups kept as they were", () => {
    const reply = Array.from(
      { length: 200 },
      (_, i) => ["## Part " + i + "\n\n", "- a\n- b\n\n  more\n\n", "```ts\nconst x = " + i + ";\n\nf();\n```\n", "| a |\n| - |\n| " + i + " |\n\n", "Text " + i + ".\n\n"][i % 5],
    ).join("");
    const chunker = new StreamChunker();
    let firstGroup: readonly string[] | null = null;
    for (let at = 1; at <= reply.length; at += 7) {
      const text = reply.slice(0, at);
      const { groups, fence } = chunker.scan(text, true);
      expect(groups.flat()).toEqual(streamChunks(text));
      expect(groups.flat().join("")).toBe(text);
      const tail = groups.at(-1)!.at(-1)!;
      expect(fence != null).toBe(tail.startsWith("```") && !/\n```\n*$/.test(tail));
      if (groups.length > 2) expect(groups[0]).toBe((firstGroup ??= groups[0]));
    }
    expect(firstGroup).toHaveLength(CHUNK_GROUP);
    // A text that is not the one read before is read again from its start.
    expect(chunker.scan("other\n\ntext").groups.flat()).toEqual(["other\n\n", "text"]);
  });
  it("tells the language of an open fence and where its code starts", () => {
    const scan = (text: string) => new StreamChunker().scan(text).fence;
    expect(scan("```ts title=a\nx")).toEqual({ lang: "ts", bodyAt: 14 });
    expect(scan("~~~\n")).toEqual({ lang: "", bodyAt: 4 });
    expect(scan("```py")).toEqual({ lang: "py", bodyAt: 5 });
    // Openers the Markdown reads otherwise (escapes, indentation) are left to the Markdown.
    expect([scan("```c\\+\nx"), scan("p\n```\nx"), scan("```\nx\n```\n")]).toEqual([null, null, null]);
  });
});

describe("quoting", () => {
  it("prefixes lines and marks empty ones alone", () => {
    expect(quoteText("a\n\nb  \n")).toBe("> a\n>\n> b\n\n");
  });
});

describe("visible parts", () => {
  const labels = (t: string) => visibleParts(t).map((p) => (p.t === "text" ? p.text : p.t === "br" ? "⏎" : `[${p.label}]`)).join("");
  it("marks invisible characters, long space runs and blank-line runs", () => {
    expect(labels("rm \u202Efdp.exe")).toBe("rm [RLO]fdp.exe");
    expect(labels("a" + " ".repeat(30) + "b")).toBe("a[30 spaces]b");
    expect(labels("a" + " ".repeat(23) + "b")).toBe("a" + " ".repeat(23) + "b");
    expect(labels("a\n\n\nb")).toBe("a⏎⏎⏎b");
    expect(labels("a\n\n\n\nb")).toBe("a⏎[3 blank lines]⏎b");
    expect(labels("x\u{E0041}")).toBe("x[U+E0041]");
  });
  it("cuts long argument values", () => {
    expect(argumentText("x".repeat(1000))).toBe("x".repeat(600) + "… (400 more characters)");
    expect(argumentText({ a: 1 })).toBe('{"a":1}');
  });
  it("links web addresses in notices without trailing punctuation", () => {
    expect(splitLinks("see https://a.example/x). ok")).toEqual([{ text: "see " }, { text: "https://a.example/x", href: "https://a.example/x" }, { text: "). ok" }]);
  });
});
