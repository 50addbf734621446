// Emoji sequences (skin tones, families, flags) are kept whole, in one cluster of two cells, as the
// agents' layout libraries count them. A symbol followed by the emoji variation selector (⏺️, ✔️)
// keeps the width of the symbol, as the C library's wcwidth gives it to shells (and as the emoji
// fonts' narrow fallback draws it): widening it would push the rest of a prompt's line out of place.
import type { IUnicodeVersionProvider, Terminal } from "@xterm/xterm";
import { UnicodeGraphemesAddon } from "@xterm/addon-unicode-graphemes";

export const WIDTHS_VERSION = "15-graphemes-text-vs16";
const VS16 = 0xfe0f;

// Character properties are packed as (state << 3) | (width << 1) | joins.
const widthOf = (props: number) => (props >> 1) & 3;
const withWidth = (props: number, width: number) => (props & ~6) | (width << 1);

export function keepVariationSelectorNarrow(inner: IUnicodeVersionProvider): IUnicodeVersionProvider {
  return {
    version: WIDTHS_VERSION,
    wcwidth: (cp) => (cp === VS16 ? 0 : inner.wcwidth(cp)),
    charProperties(cp, preceding) {
      const props = inner.charProperties(cp, preceding);
      if (cp !== VS16 || !(props & 1)) return props;
      return withWidth(props, widthOf(preceding));
    },
  };
}

/** Makes the terminal cluster graphemes with the widths above. */
export function applyGraphemeWidths(term: Terminal): void {
  const addon = new UnicodeGraphemesAddon();
  term.loadAddon(addon);
  const graphemes = (addon as unknown as { _provider15Graphemes?: IUnicodeVersionProvider })._provider15Graphemes;
  if (!graphemes) return;
  term.unicode.register(keepVariationSelectorNarrow(graphemes));
  term.unicode.activeVersion = WIDTHS_VERSION;
}
