// The font files the page ships, declared once through document.fonts instead of @font-face rules.
// WebKit makes the fonts of @font-face rules anew whenever a style sheet is added to or removed from
// the page, and the ones it made before stay in memory. Every terminal adds and removes style sheets
// (the emulator keeps its per-terminal rules in <style> elements), so each terminal opened left its
// own copies of these fonts behind. Faces added to document.fonts are not tied to the style sheets.
import geistRanges from "@fontsource-variable/geist/unicode.json";
import geistMonoRanges from "@fontsource-variable/geist-mono/unicode.json";
import geistCyrillicExt from "@fontsource-variable/geist/files/geist-cyrillic-ext-wght-normal.woff2?url";
import geistCyrillic from "@fontsource-variable/geist/files/geist-cyrillic-wght-normal.woff2?url";
import geistVietnamese from "@fontsource-variable/geist/files/geist-vietnamese-wght-normal.woff2?url";
import geistLatinExt from "@fontsource-variable/geist/files/geist-latin-ext-wght-normal.woff2?url";
import geistLatin from "@fontsource-variable/geist/files/geist-latin-wght-normal.woff2?url";
import monoCyrillicExt from "@fontsource-variable/geist-mono/files/geist-mono-cyrillic-ext-wght-normal.woff2?url";
import monoCyrillic from "@fontsource-variable/geist-mono/files/geist-mono-cyrillic-wght-normal.woff2?url";
import monoSymbols2 from "@fontsource-variable/geist-mono/files/geist-mono-symbols2-wght-normal.woff2?url";
import monoVietnamese from "@fontsource-variable/geist-mono/files/geist-mono-vietnamese-wght-normal.woff2?url";
import monoLatinExt from "@fontsource-variable/geist-mono/files/geist-mono-latin-ext-wght-normal.woff2?url";
import monoLatin from "@fontsource-variable/geist-mono/files/geist-mono-latin-wght-normal.woff2?url";
import nerdFont from "@azurity/pure-nerd-font/PureNerdFont.woff2?url";
import { SYMBOLS_FONT } from "./themes";

export interface ShippedFace {
  family: string;
  url: string;
  descriptors: FontFaceDescriptors;
}

/** One face per subset file of a variable family, in the order of its ranges (the last is tried first). */
function subsets(family: string, ranges: Record<string, string>, files: Record<string, string>): ShippedFace[] {
  return Object.entries(ranges).map(([subset, unicodeRange]) => {
    const url = files[subset];
    if (!url) throw new Error(`${family}: no file for the ${subset} subset`);
    return { family, url, descriptors: { style: "normal", weight: "100 900", display: "swap", unicodeRange } };
  });
}

/** The interface face (Geist) and the terminals' default face (Geist Mono), also the interface's monospace. */
const PAGE_FACES: ShippedFace[] = [
  ...subsets("Geist Variable", geistRanges, {
    "cyrillic-ext": geistCyrillicExt,
    cyrillic: geistCyrillic,
    vietnamese: geistVietnamese,
    "latin-ext": geistLatinExt,
    latin: geistLatin,
  }),
  ...subsets("Geist Mono Variable", geistMonoRanges, {
    "cyrillic-ext": monoCyrillicExt,
    cyrillic: monoCyrillic,
    symbols2: monoSymbols2,
    vietnamese: monoVietnamese,
    "latin-ext": monoLatinExt,
    latin: monoLatin,
  }),
];

/** The Nerd Font symbols: in the terminals' stacks only, declared with the first terminal. */
export const SYMBOLS_FACE: ShippedFace = { family: stackFamilies(SYMBOLS_FONT)[0], url: nerdFont, descriptors: { display: "swap" } };

export const SHIPPED_FACES: ShippedFace[] = [...PAGE_FACES, SYMBOLS_FACE];

/** Adds `faces` to the font set by their files; each loads when text first needs it. */
export function declareFaces(fonts: FontFaceSet, faces: ShippedFace[]): void {
  for (const face of faces) fonts.add(new FontFace(face.family, `url("${face.url}") format("woff2")`, face.descriptors));
}

/** Adds the page's faces; each file loads when text first needs it. */
export function declareShippedFonts(fonts: FontFaceSet | undefined = document.fonts): void {
  if (!fonts || typeof FontFace === "undefined") return;
  declareFaces(fonts, PAGE_FACES);
}

/** The family names of a CSS font-family list, without their quotes. */
export function stackFamilies(stack: string): string[] {
  return stack
    .split(",")
    .map((f) => f.trim().replace(/^(["'])(.*)\1$/, "$2"))
    .filter(Boolean);
}
