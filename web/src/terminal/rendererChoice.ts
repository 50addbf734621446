// Which renderer a terminal draws with. Where OpenGL can only be software-rendered (the shell finds
// no GPU: virtual machines, containers, remote and headless displays), WebGL draws on the CPU all
// the same, through a rasteriser that shades every pixel of every glyph, and each canvas is one more
// GL surface for the engine to compose: the emulator's DOM renderer shows a key sooner, costs less
// a line printed and holds less memory there. With a GPU, WebGL within its budget of contexts.
import type { Terminal } from "@xterm/xterm";
import { glIsSoftwareOnly } from "../ipc/bridge";
import { drawNothing, drawWithDom } from "./blankRenderer";
import type { AttachRenderer, AttachedRenderer } from "./rendererSlot";

/** The renderer maker for `term`: `webgl`, or the DOM where OpenGL is software-only. */
export function chooseRenderer(term: Terminal, webgl: AttachRenderer, softwareGl: boolean = glIsSoftwareOnly()): AttachRenderer {
  return softwareGl ? () => attachDom(term) : webgl;
}

/** Draws with the emulator's own DOM renderer while the terminal shows; out of sight it draws
 *  nothing, as a hidden terminal whose WebGL renderer went does. */
function attachDom(term: Terminal): AttachedRenderer {
  drawWithDom(term);
  return {
    dispose: (onScreen) => {
      if (!onScreen) drawNothing(term);
    },
  };
}
