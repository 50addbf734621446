// A terminal's screen: the rows, the renderer and the page's style rules for them, built in the
// terminal's box when it first shows. One never shown keeps only its buffer, which takes its output
// all the same.
import type { Terminal } from "@xterm/xterm";
import { holdRedrawsWhilePaused } from "./pausedRedraws";
import { drawEchoAtOnce, pendingFrameOf } from "./echoAtOnce";
import { frameOwed, gateFrames, type FrameGate } from "./streamingFrames";
import { guardOrphanCompositionEnd } from "./compositionGuard";

export class TerminalScreen {
  private built = false;
  private frames: FrameGate | null = null;
  private readonly undo: (() => void)[] = [];

  constructor(
    private readonly term: Terminal,
    private readonly container: HTMLElement,
  ) {}

  get opened(): boolean {
    return this.built;
  }

  /** Builds the screen, once; answers whether it did so now. */
  open(): boolean {
    if (this.built) return false;
    this.built = true;
    const term = this.term;
    term.open(this.container);
    holdRedrawsWhilePaused(term);
    this.frames = gateFrames(term);
    this.undo.push(() => this.frames?.dispose());
    const frame = pendingFrameOf(term);
    if (frame) this.undo.push(drawEchoAtOnce(term, frame));
    if (term.textarea) this.undo.push(guardOrphanCompositionEnd(this.container, term.textarea));
    return true;
  }

  /** A frame the screen asked for and has not drawn yet. */
  owesFrame(): boolean {
    return this.built && frameOwed(this.term, this.frames);
  }

  dispose(): void {
    for (const d of this.undo) d();
  }
}
