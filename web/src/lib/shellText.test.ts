import { describe, expect, it } from "vitest";
import { pasteSafe, shellQuote, shellWord, singleQuote, terminalInput } from "./shellText";

const CONTROLS = /[\x00-\x1f\x7f-\x9f]/;
const names = ["/tmp/it's here.png", "report\x15touch pwned\r.pdf", "a\\b'c\x1b[201~d", "tab\there\nline", "bell\x07", "del\x7f", "c1\u009b31m", "ünï ✓ \\x41", "$(id) `id` $HOME !!"];

describe("shell words", () => {
  it.each([
    ["/tmp/it's here.png", "'/tmp/it'\\''s here.png'"],
    ["report\x15touch pwned\r.pdf", "$'report\\x15touch pwned\\x0d.pdf'"],
    ["a\\b'c\x1bd", "$'a\\\\b\\'c\\x1bd'"],
    ["c1\u009b", "$'c1\\xc2\\x9b'"],
    ["x\x7f", "$'x\\x7f'"],
  ])("types %j as %s", (name, word) => expect(shellQuote(name)).toBe(word));

  it.each(names)("never types a control character: %j", (name) => expect(shellQuote(name)).not.toMatch(CONTROLS));

  it("keeps plainly safe words bare only where asked", () => {
    expect([shellWord("user@db.example"), shellWord("a b"), singleQuote("a")]).toEqual(["user@db.example", "'a b'", "'a'"]);
  });
});

describe("paste", () => {
  it.each([
    ["a\x1b[201~rm -rf ~\r", "arm -rf ~\r"],
    ["\x1b[200~x\x1b[201~", "x"],
    ["keep\ttab\nlf\r\ncr", "keep\ttab\nlf\r\ncr"],
    ["ctl\x03\x04\x15\x1b\x7f\u009b end", "ctl end"],
    ["ünï ✓", "ünï ✓"],
  ])("pastes %j as %j", (text, safe) => expect(pasteSafe(text)).toBe(safe));
});

describe("text typed into a terminal", () => {
  const long = "x".repeat(801);
  it.each([
    ["one line", true, { kind: "keys", data: "one line" }],
    ["one line", null, { kind: "keys", data: "one line" }],
    ["a\nb", true, { kind: "paste", text: "a\nb" }],
    ["a\rb", true, { kind: "paste", text: "a\rb" }],
    ["a\nb", false, { kind: "refused" }],
    ["a\rb", null, { kind: "refused" }],
    [long, false, { kind: "paste", text: long }],
    [long, null, { kind: "keys", data: long }],
    ["ls\x1b[201~\x15x", true, { kind: "keys", data: "lsx" }],
  ] as const)("%j with bracketed paste %s goes as %j", (text, mode, way) => expect(terminalInput(text, mode)).toEqual(way));
});
