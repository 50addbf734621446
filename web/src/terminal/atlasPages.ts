// How many glyph atlas pages the WebGL renderer spreads a terminal's glyphs over. It takes one page
// per texture unit the context has (up to 32), and its glyph shader picks a glyph's page by testing
// each page in turn. Under software GL a shader's branches are not skipped for the pixels that don't
// take them, so every glyph pixel paid for a texture read per page, on every frame. Four pages, the
// fewest the renderer works with (it merges full pages into larger ones), hold the same glyphs.
import { withReplaced } from "../lib/replaced";

export const ATLAS_PAGES = 4;

/** Runs `make` (which makes a renderer) with its WebGL contexts answering at most ATLAS_PAGES
 *  texture units; answers what `make` answered. The renderer reads the figure once per page. */
export function withFewAtlasPages<T>(make: () => T): T {
  const proto = globalThis.WebGL2RenderingContext?.prototype;
  if (!proto) return make();
  const getParameter = proto.getParameter;
  const fewer = function (this: WebGL2RenderingContext, name: GLenum) {
    const value = getParameter.call(this, name);
    return name === this.MAX_TEXTURE_IMAGE_UNITS && typeof value === "number" ? Math.min(value, ATLAS_PAGES) : value;
  } as typeof getParameter;
  return withReplaced(proto, "getParameter", fewer, make);
}
