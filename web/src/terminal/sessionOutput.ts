// A session's output on its way into its terminal: taken from the bus, after any replay of saved
// scrollback, and written with the notices that follow it (the session's end, a reconnection) in
// one order, also while the terminal's output waits for its turn (outputTurns.ts). The terminal the
// user works in hands its emulator each read as it came: the emulator yields only between pieces
// once its frame's budget is spent, and each yield waits at least 4 ms (a timer set from its own
// timers), so smaller pieces cost it more yields for the same bytes (8 % more than whole reads, a
// few percent of its throughput) for a turn at most one read's parsing shorter.
import type { Terminal } from "@xterm/xterm";
import { READ_SIZE, registerDataHandler, registerExitHandler } from "./ptyBus";
import { PIECE_BYTES, writeInPieces } from "./outputPieces";
import { outputTurns } from "./outputTurns";
import type { ScrollbackRestore } from "./scrollbackRestore";

export interface OutputHooks {
  /** The terminal is the one the user works in. */
  leads(): boolean;
  /** A chunk of output arrived (it is written after this). */
  output(bytes: Uint8Array): void;
  /** The session ended; answers whether its end is shown (not when the view itself ended it). */
  ended(): boolean;
}

export class SessionOutput {
  /** Settles once the bus listens for the session's output and end. */
  readonly ready: Promise<unknown>;
  private readonly offs: (() => void)[];

  constructor(
    private readonly id: string,
    private readonly term: Terminal,
    restore: ScrollbackRestore,
    private readonly hooks: OutputHooks,
  ) {
    const data = registerDataHandler(id, (bytes, done) => {
      hooks.output(bytes);
      restore.afterReplay(() => this.write(bytes, done));
    });
    const exit = registerExitHandler(id, () => {
      if (hooks.ended()) restore.afterReplay(() => this.write("\r\n\x1b[2m— session exited —\x1b[0m\r\n"));
    });
    this.ready = Promise.all([data.ready, exit.ready]);
    this.offs = [data.off, exit.off];
  }

  /** Writes in the terminal's turn; `done` once the emulator has taken it all. */
  write(data: Uint8Array | string, done?: () => void): void {
    const leading = this.hooks.leads();
    outputTurns.write(this.id, leading, (finished) =>
      writeInPieces(
        this.term,
        data,
        () => {
          done?.();
          finished();
        },
        leading ? READ_SIZE : PIECE_BYTES,
      ),
    );
  }

  dispose(): void {
    outputTurns.forget(this.id);
    for (const off of this.offs) off();
  }
}
