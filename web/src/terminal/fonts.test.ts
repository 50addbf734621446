import { describe, expect, it, vi } from "vitest";
import { loadStackFaces, textSymbolRange } from "./fonts";
import { stackFamilies } from "../theme/webFonts";
import { FONT_STACKS } from "../theme/themes";

describe("stackFamilies", () => {
  it("unquotes the families of a CSS list", () => {
    expect(stackFamilies(`"Geist Mono", Menlo, 'Noto Color Emoji', monospace`)).toEqual(["Geist Mono", "Menlo", "Noto Color Emoji", "monospace"]);
  });

  it("every terminal stack has the symbols font before the text, emoji and CJK fallbacks, and ends with monospace", () => {
    for (const { stack } of FONT_STACKS) {
      const f = stackFamilies(stack);
      const at = (name: string) => f.indexOf(name);
      expect(at("Symbols Nerd Font Mono")).toBeGreaterThan(-1);
      expect(at("Symbols Nerd Font Mono")).toBeLessThan(at("Caldrow Text Symbols"));
      expect(at("Caldrow Text Symbols")).toBeLessThan(at("Noto Color Emoji"));
      expect(at("Noto Color Emoji")).toBeLessThan(at("Noto Sans Mono CJK SC"));
      expect(f[f.length - 1]).toBe("monospace");
    }
  });
});

describe("textSymbolRange", () => {
  const covers = (range: string, c: number) =>
    range.split(", ").some((r) => {
      const [a, b] = r.slice(2).split("-").map((h) => parseInt(h, 16));
      return a <= c && c <= (b ?? a);
    });

  it("holds the text-default symbols agents print and leaves out the emoji-default ones", () => {
    const range = textSymbolRange();
    for (const s of "⏺✻⎿●✔✘⚠→▶⏵☐…") expect(covers(range, s.codePointAt(0)!), s).toBe(true);
    for (const s of "✅⌚⏩⚡⭐❌\u200d\u2003") expect(covers(range, s.codePointAt(0)!), s).toBe(false);
  });

  it("joins neighbours into ranges and writes single code points alone", () => {
    // U+2705 (✅) is emoji by default; its neighbours are text.
    expect(textSymbolRange([0x2702, 0x2709])).toBe("U+2702-2704, U+2706-2709");
    expect(textSymbolRange([0x2704, 0x2706])).toBe("U+2704, U+2706");
  });
});

describe("loadStackFaces", () => {
  const face = (family: string, status: FontFaceLoadStatus, fails = false) => ({
    family,
    status,
    load: vi.fn(() => (fails ? Promise.reject(new Error("gone")) : Promise.resolve())),
  });

  it("loads the unloaded faces of the stack's families only, and survives one that fails", async () => {
    const symbols = face(`"Symbols Nerd Font Mono"`, "unloaded");
    const geist = face("Geist Mono Variable", "loaded");
    const broken = face("Geist Mono Variable", "unloaded", true);
    const other = face("Geist Variable", "unloaded");
    const set = { forEach: (cb: (f: unknown) => void) => [symbols, geist, broken, other].forEach(cb) } as unknown as FontFaceSet;
    expect(await loadStackFaces(`"Geist Mono Variable", "Symbols Nerd Font Mono", monospace`, set)).toBe(1);
    expect(symbols.load).toHaveBeenCalled();
    expect(broken.load).toHaveBeenCalled();
    expect(geist.load).not.toHaveBeenCalled();
    expect(other.load).not.toHaveBeenCalled();
  });
});
