// A terminal's font on its way: every face of the stack the page ships is loaded, and when the
// stack could not draw yet the emulator is made to measure again. Glyphs drawn before a face
// arrived are dropped from the renderer's cache, then and whenever a face loads later. The font
// counts as settled once its faces are in, or after GRID_WAIT_MS: a font that never comes leaves
// the terminal on the one drawn meanwhile.
import type { Terminal } from "@xterm/xterm";
import { loadStackFaces, onFontsLoaded } from "./fonts";
import { GRID_WAIT_MS } from "./sessionGrid";

export interface FontHooks {
  alive(): boolean;
  /** The font has settled: the grid fitted now is in its cell. */
  settled(): void;
  refit(): void;
}

export class FontSettling {
  private ready = false;
  private checks = 0;
  private readonly timers: ReturnType<typeof setTimeout>[] = [];
  private readonly unsubscribe: () => void;

  constructor(
    private readonly term: Terminal,
    private readonly hooks: FontHooks,
  ) {
    this.unsubscribe = onFontsLoaded(() => this.redrawGlyphs());
  }

  get settled(): boolean {
    return this.ready;
  }

  /** The terminal draws with `stack` from now: it is settled again once the stack's faces are in. */
  check(stack: string): void {
    if (!document.fonts) return this.settle();
    const check = ++this.checks;
    this.ready = false;
    const spec = `12px ${stack}`;
    const before = document.fonts.check(spec, "ač");
    const loaded = Promise.all([document.fonts.load(spec, "ač").catch(() => undefined), loadStackFaces(stack)]).then(() => {
      if (!this.hooks.alive()) return;
      if (!before) {
        this.term.options.fontFamily = "monospace";
        this.term.options.fontFamily = stack;
      }
      if (check === this.checks) this.settle();
      else if (!before) this.hooks.refit();
      this.redrawGlyphs();
    });
    const late = setTimeout(() => check === this.checks && !this.ready && this.hooks.alive() && this.settle(), GRID_WAIT_MS);
    this.timers.push(late);
    void loaded.then(() => clearTimeout(late));
  }

  dispose(): void {
    this.unsubscribe();
    for (const t of this.timers) clearTimeout(t);
  }

  private settle(): void {
    this.ready = true;
    this.hooks.settled();
  }

  private redrawGlyphs(): void {
    if (!this.hooks.alive()) return;
    this.term.clearTextureAtlas();
    this.term.refresh(0, this.term.rows - 1);
  }
}
