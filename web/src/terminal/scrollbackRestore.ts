// The saved scrollback of a terminal replayed into it before its session's own output: at the
// grids it was drawn at (scrollbackGrid.ts), with what the session prints meanwhile held back until
// the replay is over, so it lands after it. While it replays, the terminal's answers to what it
// draws are no input, and its escapes mean nothing for the page (`live.replaying`).
import { replayAtGrids } from "./scrollbackGrid";
import type { Live } from "./live";

export class ScrollbackRestore {
  private held: (() => void)[] = [];
  private parsing = false;

  constructor(
    private readonly id: string,
    private readonly live: Live,
    /** The replay has drawn its last piece: the terminal takes its own grid and cursor again. */
    private readonly drawn: () => void,
  ) {}

  /** The saved bytes are being parsed, at the grids they were drawn at: the terminal takes no
   *  other grid until the emulator has taken the last of them (`drawn`). */
  get drawing(): boolean {
    return this.parsing;
  }

  /** From now until `end`, output waits. */
  begin(): void {
    this.live.replaying = true;
  }

  /** Runs `show` now, or once the replay is over when one runs. */
  afterReplay(show: () => void): void {
    if (this.live.replaying) this.held.push(show);
    else show();
  }

  // The saved bytes end with the back end's seam (modes reset, the "scrollback restored" notice),
  // which its copy holds too: the next replay draws this restore as it is shown now.
  async replay(saved: Uint8Array): Promise<void> {
    this.begin();
    this.parsing = true;
    await replayAtGrids(this.live.term, this.id, saved, () => this.live.alive).catch(() => undefined);
    this.parsing = false;
    this.drawn();
    this.end();
  }

  /** The replay is over (or there was none): what waited is shown, in order. */
  end(): void {
    if (!this.live.replaying) return;
    this.live.replaying = false;
    const held = this.held;
    this.held = [];
    for (const h of held) h();
  }
}
