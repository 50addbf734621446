import { afterEach, describe, expect, it, vi } from "vitest";
import geistRanges from "@fontsource-variable/geist/unicode.json";
import geistMonoRanges from "@fontsource-variable/geist-mono/unicode.json";
import { declareShippedFonts, SHIPPED_FACES, stackFamilies } from "./webFonts";
import { declareTerminalFonts } from "../terminal/fonts";
import { DEFAULT_FONT_ID, fontStack, SYMBOLS_FONT, TEXT_SYMBOLS_FONT } from "./themes";

const facesOf = (family: string) => SHIPPED_FACES.filter((f) => f.family === family);

describe("the shipped faces", () => {
  it.each([
    ["Geist Variable", "geist", geistRanges],
    ["Geist Mono Variable", "geist-mono", geistMonoRanges],
  ])("%s has one face per subset file, with the package's range and in its order", (family, file, ranges: Record<string, string>) => {
    const faces = facesOf(family);
    expect(faces.map((f) => f.descriptors.unicodeRange)).toEqual(Object.values(ranges));
    Object.keys(ranges).forEach((subset, i) => {
      expect(faces[i].url).toMatch(new RegExp(`/${file}-${subset}-wght-normal[^/]*\\.woff2$`));
      expect(faces[i].descriptors.weight).toBe("100 900");
    });
  });

  it("cover the family the default terminal stack names first, and the symbols font", () => {
    for (const family of [stackFamilies(fontStack(DEFAULT_FONT_ID))[0], stackFamilies(SYMBOLS_FONT)[0]]) {
      expect(facesOf(family).length, family).toBeGreaterThan(0);
    }
  });
});

describe("declaring the faces", () => {
  afterEach(() => vi.unstubAllGlobals());

  function stubFontFace() {
    const made: { family: string; source: string; descriptors: FontFaceDescriptors; load: () => void }[] = [];
    vi.stubGlobal(
      "FontFace",
      class {
        load = vi.fn();
        constructor(
          public family: string,
          public source: string,
          public descriptors: FontFaceDescriptors,
        ) {
          made.push(this);
        }
      },
    );
    const added: unknown[] = [];
    return { made, added, set: { add: (f: unknown) => added.push(f) } as unknown as FontFaceSet };
  }
  const symbols = stackFamilies(SYMBOLS_FONT)[0];
  const bySource = (f: { family: string; source: string; descriptors: FontFaceDescriptors }) => [f.family, f.source, f.descriptors];
  const byFile = (f: (typeof SHIPPED_FACES)[number]) => [f.family, `url("${f.url}") format("woff2")`, f.descriptors];

  it("at the start adds every face but the terminals' symbols by its file, leaving the loading to first use", () => {
    const { made, added, set } = stubFontFace();
    declareShippedFonts(set);
    expect(added).toEqual(made);
    expect(made.map(bySource)).toEqual(SHIPPED_FACES.filter((f) => f.family !== symbols).map(byFile));
    for (const f of made) expect(f.load).not.toHaveBeenCalled();
  });

  it("with the first terminal adds the Nerd Font symbols and the text symbols, once", () => {
    const { made, added, set } = stubFontFace();
    declareTerminalFonts(set);
    declareTerminalFonts(set);
    expect(added).toEqual(made);
    expect(made.map((f) => f.family)).toEqual([symbols, ...made.slice(1).map(() => stackFamilies(TEXT_SYMBOLS_FONT)[0])]);
    expect(made.length).toBeGreaterThan(1);
    expect(bySource(made[0])).toEqual(byFile(SHIPPED_FACES.find((f) => f.family === symbols)!));
    for (const f of made) expect(f.load).not.toHaveBeenCalled();
  });
});
