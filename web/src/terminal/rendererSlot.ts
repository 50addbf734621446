// The GPU renderer of one terminal. A terminal out of sight draws nothing and should hold no WebGL
// context or glyph atlas: the renderer is made when the terminal first shows, kept through short
// absences (switching workspaces back and forth), and released once the terminal has stayed hidden.
// The emulator keeps its buffer meanwhile and redraws it whole on the next show; a terminal whose
// renderer goes while it still shows (a lost context, the context budget) draws with the DOM.
import { dropRenderer, touchRenderer, type GlEntry } from "../state/terminalRegistry";
import { collectSoon } from "../lib/collector";

export const RELEASE_HIDDEN_MS = 15_000;

export interface AttachedRenderer {
  /** `onScreen`: the terminal still shows and goes on drawing without this renderer; else it is
   *  out of sight (or closing) and is to draw nothing until its next show. */
  dispose(onScreen: boolean): void;
}

/** Makes the renderer; `lost` is called when its context goes away for good. May throw. */
export type AttachRenderer = (lost: () => void) => AttachedRenderer;

export class RendererSlot {
  private entry: (GlEntry & { renderer: AttachedRenderer }) | null = null;
  private releaseTimer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;

  constructor(
    private readonly attach: AttachRenderer,
    private readonly redraw: () => void,
  ) {}

  get attached(): boolean {
    return this.entry !== null;
  }

  /** The terminal is on screen: make (or keep) its renderer and repaint what it missed. */
  show(): void {
    if (this.closed) return;
    this.cancelRelease();
    if (this.entry) {
      this.entry.hidden = false;
      touchRenderer(this.entry);
      this.redraw();
      return;
    }
    const entry: GlEntry & { renderer: AttachedRenderer } = {
      hidden: false,
      renderer: { dispose: () => undefined },
      dispose: () => this.release(entry),
    };
    try {
      entry.renderer = this.attach(() => {
        // The emulator falls back to its DOM renderer once the addon is gone; the next show tries again.
        console.warn("Terminal renderer lost its WebGL context; drawing with the DOM renderer.");
        this.release(entry);
      });
    } catch (error) {
      console.warn("WebGL unavailable, using the DOM renderer:", error);
      return;
    }
    this.entry = entry;
    touchRenderer(entry);
    this.redraw();
  }

  /** The terminal left the screen: its renderer goes after a while unless it shows again, or at
   *  once when it showed nothing worth a quick return. */
  hide({ atOnce = false } = {}): void {
    if (!this.entry) return;
    this.entry.hidden = true;
    if (atOnce) return this.release(this.entry);
    if (this.releaseTimer) return;
    this.releaseTimer = setTimeout(() => {
      this.releaseTimer = null;
      if (this.entry) this.release(this.entry);
    }, RELEASE_HIDDEN_MS);
  }

  /** The terminal is gone for good. */
  dispose(): void {
    this.closed = true;
    this.cancelRelease();
    if (this.entry) this.release(this.entry);
  }

  private release(entry: GlEntry & { renderer: AttachedRenderer }): void {
    dropRenderer(entry);
    if (this.entry !== entry) return;
    this.entry = null;
    this.cancelRelease();
    try {
      entry.renderer.dispose(!this.closed && !entry.hidden);
    } catch {
      // Already gone with its context.
    }
    // A renderer's memory lies mostly outside the JavaScript heap (its context, its canvases), and
    // is given back to the system only after a full collection.
    collectSoon();
  }

  private cancelRelease(): void {
    if (this.releaseTimer) clearTimeout(this.releaseTimer);
    this.releaseTimer = null;
  }
}
