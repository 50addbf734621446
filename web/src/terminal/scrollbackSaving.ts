// The back end's copy of a terminal's scrollback is written to disk a while after output arrives:
// a terminal with nothing new, or nothing yet but its shell's prompt, writes nothing and keeps no
// timer (what is worth a save is SaveWorth's to say).
import { commands } from "../ipc/commands";
import { SaveWorth } from "./saveWorth";
import { UNMARKED_START_MS } from "./startingShell";

const SAVE_PERIOD = 10_000;

export class ScrollbackSaving {
  private readonly worth: SaveWorth;
  private saveTimer: ReturnType<typeof setTimeout> | null = null;
  private settleTimer: ReturnType<typeof setTimeout> | null = null;

  /** `always`: every output is worth a save (a program started by argument vector). */
  constructor(
    private readonly id: string,
    always: boolean,
  ) {
    this.worth = new SaveWorth(always);
  }

  /** Takes a chunk of the session's output. */
  output(bytes: Uint8Array): void {
    if (this.worth.output(bytes)) return this.saveSoon();
    this.settleTimer ??= setTimeout(() => this.worth.settle() && this.saveSoon(), UNMARKED_START_MS);
  }

  dispose(): void {
    if (this.settleTimer) clearTimeout(this.settleTimer);
    if (this.saveTimer) clearTimeout(this.saveTimer);
  }

  private saveSoon(): void {
    this.saveTimer ??= setTimeout(() => {
      this.saveTimer = null;
      commands.ptySaveScrollback(this.id).catch(() => undefined);
    }, SAVE_PERIOD);
  }
}
