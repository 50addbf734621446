// What a hidden terminal draws with once its WebGL renderer is handed back: nothing. The emulator
// would fall back to its DOM renderer, which builds an element for every row and a style sheet of
// its own (hundreds of rules) for each terminal, for a screen nobody sees. The buffer keeps all the
// output meanwhile, and the next show draws it whole with a new renderer. This reaches into the
// emulator's render service, which has no public way to swap renderers; without it, the emulator
// keeps its own fallback.
import type { Terminal } from "@xterm/xterm";
import { withReplaced } from "../lib/replaced";
import { coreOf } from "./xtermCore";

const noop = () => undefined;

/** Draws nothing; keeps the measures the last renderer had, which the emulator still reads. */
export class BlankRenderer {
  constructor(readonly dimensions: unknown) {}
  onRequestRedraw = () => ({ dispose: noop });
  dispose = noop;
  handleDevicePixelRatioChange = noop;
  handleResize = noop;
  handleCharSizeChanged = noop;
  handleBlur = noop;
  handleFocus = noop;
  handleSelectionChanged = noop;
  handleCursorMove = noop;
  clear = noop;
  clearTextureAtlas = noop;
  renderRows = noop;
}

/** Runs `release`, which lets the terminal's renderer go, with the emulator taking a renderer that
 *  draws nothing in place of the DOM renderer it would build. */
export function releaseToBlank(term: Terminal, release: () => void): void {
  const core = coreOf(term);
  const service = core?._renderService;
  if (!core || !core._createRenderer || !service?.setRenderer || service.dimensions === undefined) return release();
  const dimensions = structuredClone(service.dimensions);
  withReplaced(core, "_createRenderer", () => new BlankRenderer(dimensions), release);
}

/** Whether the terminal draws nothing: its measures are those it had when it last drew. */
export function drawsNothing(term: Terminal): boolean {
  return coreOf(term)?._renderService?._renderer?.value instanceof BlankRenderer;
}

/** Puts the emulator's DOM renderer in place of a blank one, for a terminal that shows but could
 *  get no other renderer. */
export function drawWithDom(term: Terminal): void {
  const core = coreOf(term);
  if (!drawsNothing(term) || !core?._createRenderer || !core._renderService?.setRenderer) return;
  core._renderService.setRenderer(core._createRenderer());
}
