// What the floor pages take from the program's page so that they draw as it draws: its cap on the
// WebGL renderer's glyph atlas and the font faces it declares, from the page's own sources (build.js
// bundles them), so the two can't drift apart. Loaded as a plain script, it leaves `FloorKit`.
import { withFewAtlasPages } from "../../web/src/terminal/atlasPages";
import { declareShippedFonts } from "../../web/src/theme/webFonts";
import { declareTerminalFonts, loadStackFaces, onFontsLoaded } from "../../web/src/terminal/fonts";

/** Declares the faces the program's page has once its first terminal is made. */
function declareFonts() {
  declareShippedFonts();
  declareTerminalFonts();
}

window.FloorKit = { withFewAtlasPages, declareFonts, loadStackFaces, onFontsLoaded };
