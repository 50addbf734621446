// The terminal the next start opens on. Its shell is started by the back end as the program
// starts, before the page exists, so that keys typed as the window appears run at once
// (src/pty/start_terminal.h); the page keeps the back end's record of which terminal that is: the
// plain shell terminal on screen with the keyboard, at the grid it shows and its folder, and none
// while the window shows anything else. The page's size goes with the grid: the back end lets keys
// typed ahead reach the shell at once only when the window's page is back at that size, which is
// when the grid fitted in it is the one the window shows.
import { commands } from "../ipc/commands";

export interface StartTerminal {
  id: string;
  workspaceId: string;
  cwd: string | null;
  cols: number;
  rows: number;
  /** Its shell is started with a launch token (typing an agent's name opens its chat). */
  launchToken: boolean;
  /** The page's size (CSS pixels) when the grid was fitted. */
  viewWidth: number;
  viewHeight: number;
}

/** How long the record waits for a grid or folder to settle before it is written again. */
export const SETTLE_MS = 500;

export interface StartRecordBackEnd {
  set(terminal: StartTerminal): Promise<unknown>;
  clear(id: string): Promise<unknown>;
}

const backEnd: StartRecordBackEnd = {
  set: (t) => commands.startTerminalSet(t),
  clear: (id) => commands.startTerminalClear(id),
};

/** One terminal's part in the record: `read` says what it is now, nothing while it has shown no
 *  grid yet. */
export class StartRecord {
  private claimed = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private written: string | null = null;

  constructor(
    private readonly id: string,
    private readonly read: () => StartTerminal | null,
    private readonly back: StartRecordBackEnd = backEnd,
  ) {}

  /** This terminal is the one the window shows with the keyboard. */
  claim(): void {
    this.claimed = true;
    this.write();
  }

  /** Its grid, page size or folder changed: written again once it settles, while it is claimed.
   *  The first grid it shows is written at once: a start soon after (a window closed as soon as
   *  its prompt came) finds the record, and its keys go straight to the shell. */
  changed(): void {
    if (!this.claimed) return;
    if (this.timer) clearTimeout(this.timer);
    if (this.written === null) return this.write();
    this.timer = setTimeout(() => this.write(), SETTLE_MS);
  }

  /** The window no longer shows it with the keyboard. */
  release(): void {
    if (!this.claimed) return;
    this.claimed = false;
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
    this.written = null;
    this.back.clear(this.id).catch(() => undefined);
  }

  private write(): void {
    this.timer = null;
    const now = this.claimed ? this.read() : null;
    const text = now && JSON.stringify(now);
    if (!now || text === this.written) return;
    this.written = text;
    this.back.set(now).catch(() => undefined);
  }
}
