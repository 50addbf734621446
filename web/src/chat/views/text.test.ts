import { describe, expect, it } from "vitest";
import { argumentText, quoteText, relativeTime, splitLinks, streamChunks, turnTokens, turnElapsed, visibleParts } from "./text";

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
