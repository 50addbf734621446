// Fonts of a terminal's stack that the page ships with @font-face load only when something asks for
// one of their characters. A canvas renderer asks while it rasterizes a glyph, draws that glyph with
// whatever font is there at that moment (often none: an empty box) and keeps it in its glyph cache.
// So the view loads every shipped face of its stack up front and redraws whenever a face arrives.
import { TEXT_SYMBOLS_FONT } from "../theme/themes";
import { declareFaces, stackFamilies, SYMBOLS_FACE } from "../theme/webFonts";


/** Loads every @font-face of the stack's families that is not loaded yet; answers how many it loaded. */
export async function loadStackFaces(stack: string, fonts: FontFaceSet | undefined = document.fonts): Promise<number> {
  if (!fonts) return 0;
  const families = new Set(stackFamilies(stack));
  const pending: FontFace[] = [];
  fonts.forEach((face) => {
    if (face.status !== "loaded" && families.has(stackFamilies(face.family)[0])) pending.push(face);
  });
  const results = await Promise.allSettled(pending.map((face) => face.load()));
  return results.filter((r) => r.status === "fulfilled").length;
}

/** Calls `done` each time the page has finished loading fonts; answers the unsubscriber. */
export function onFontsLoaded(done: () => void, fonts: FontFaceSet | undefined = document.fonts): () => void {
  if (!fonts?.addEventListener) return () => undefined;
  fonts.addEventListener("loadingdone", done);
  return () => fonts.removeEventListener("loadingdone", done);
}

// The symbol blocks agents draw from: punctuation, arrows, technical symbols (⏺ ⎿), geometric
// shapes, dingbats (✻ ✔).
const SYMBOL_BLOCKS: [number, number] = [0x2000, 0x2bff];
// Fonts with the symbols as text, for the text face; the first to hold a symbol draws it.
const SYMBOL_FONTS = ["Noto Sans Symbols", "Noto Sans Symbols2"];

/**
 * The CSS unicode-range of the symbols in [from, to] whose default form is text (not emoji). Spaces
 * and format characters (the joiner of emoji sequences among them) are left to the other fonts.
 */
export function textSymbolRange([from, to]: [number, number] = SYMBOL_BLOCKS): string {
  const ranges: string[] = [];
  let start = -1;
  for (let c = from; c <= to + 1; c++) {
    const text = c <= to && !/\p{Emoji_Presentation}|\p{Cf}|\p{Z}/u.test(String.fromCodePoint(c));
    if (text && start < 0) start = c;
    if (!text && start >= 0) {
      const hex = (n: number) => n.toString(16).toUpperCase();
      ranges.push(start === c - 1 ? `U+${hex(start)}` : `U+${hex(start)}-${hex(c - 1)}`);
      start = -1;
    }
  }
  return ranges.join(", ");
}

/**
 * Declares the text symbols face of the terminal stacks: the system's symbol fonts limited to the
 * text-default symbols. Listed whole, those fonts would also draw most emoji in black and white.
 */
export function declareTextSymbolsFont(fonts: FontFaceSet | undefined = document.fonts): void {
  if (!fonts || typeof FontFace === "undefined") return;
  const family = stackFamilies(TEXT_SYMBOLS_FONT)[0];
  const unicodeRange = textSymbolRange();
  // Of faces that differ only in range, the last added is tried first.
  for (const name of [...SYMBOL_FONTS].reverse()) fonts.add(new FontFace(family, `local("${name}")`, { unicodeRange }));
}

const withTerminalFaces = new WeakSet<FontFaceSet>();

/**
 * Adds the faces only terminals use (the Nerd Font symbols, the text symbols), once, when the first
 * terminal is made: a page that shows none never reads their files, the Nerd Font's a megabyte.
 */
export function declareTerminalFonts(fonts: FontFaceSet | undefined = document.fonts): void {
  if (!fonts || typeof FontFace === "undefined" || withTerminalFaces.has(fonts)) return;
  withTerminalFaces.add(fonts);
  declareFaces(fonts, [SYMBOLS_FACE]);
  declareTextSymbolsFont(fonts);
}
