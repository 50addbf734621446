// xterm.js stops drawing a terminal that is out of sight, but one path still reaches the renderer
// while it is paused: the selection redraw, which xterm.js asks for on every scroll. The DOM renderer
// (what a terminal falls back to once its WebGL renderer is released off screen) answers it by
// rebuilding every row. So a hidden terminal that kept printing rebuilt its rows frame after frame,
// for nobody. While the terminal is paused the selection is only recorded; xterm.js draws it with
// the full redraw it already does when the terminal shows again.
import type { Terminal } from "@xterm/xterm";
import { coreOf, type RenderService } from "./xtermCore";

type PausableService = Required<Pick<RenderService, "_isPaused" | "_needsFullRefresh" | "_needsSelectionRefresh" | "_selectionState" | "handleSelectionChanged">>;

function renderService(term: Terminal): PausableService | null {
  const service = coreOf(term)?._renderService;
  const known = !!service && typeof service.handleSelectionChanged === "function" && typeof service._isPaused === "boolean" && typeof service._selectionState === "object";
  return known ? (service as PausableService) : null;
}

/** Holds an opened terminal's selection redraws while it is paused out of sight; answers false when
 *  this xterm.js has no such path to hold. */
export function holdRedrawsWhilePaused(term: Terminal): boolean {
  const service = renderService(term);
  if (!service) return false;
  const draw = service.handleSelectionChanged.bind(service);
  service.handleSelectionChanged = (start, end, columnSelectMode) => {
    if (!service._isPaused) return draw(start, end, columnSelectMode);
    Object.assign(service._selectionState, { start, end, columnSelectMode });
    service._needsSelectionRefresh = true;
    service._needsFullRefresh = true;
  };
  return true;
}
