import { inNewTask } from "../lib/newTask";

// Output for every terminal but the one the user works in is handed to its emulator one chunk at a
// time, taking turns. An emulator given output parses it for up to a frame's time before it lets
// the page's loop turn: ten hidden terminals printing at once held the loop for ten of those in a
// row, and every timer, frame and answer of the page waited meanwhile (a fifth of a second and
// more). A second terminal on screen did the same beside the focused one, on top of the engine's
// own work for each frame drawn. One chunk at a time keeps each turn short. Such a terminal's
// credit still returns as its chunks are parsed, so a program printing into it is held back as by
// any slow terminal, and nothing is kept unparsed beyond the credit the back end allows.

/** Hands one chunk to the emulator; calls `finished` once the emulator has parsed it. */
export type OutputWrite = (finished: () => void) => void;

export class OutputTurns {
  /** `defer` runs the next turn's handing over; at once unless told otherwise. */
  constructor(private readonly defer: (next: () => void) => void = (next) => next()) {}

  // Per terminal, in the order they take turns, the writes not yet handed over.
  private readonly waiting = new Map<string, OutputWrite[]>();
  // The turn whose chunk is with its emulator, if any (an object of its own, so that a late word
  // from a turn that was dropped ends no later turn of the same terminal).
  private out: { id: string } | null = null;

  /** The terminal the user works in writes at once unless earlier chunks of its own still wait
   *  their turn; any other waits for its turn. */
  write(id: string, leads: boolean, write: OutputWrite): void {
    const queue = this.waiting.get(id);
    if (leads && !queue) {
      write(() => undefined);
      return;
    }
    if (queue) queue.push(write);
    else this.waiting.set(id, [write]);
    this.next();
  }

  /** Drops what a closed terminal still had waiting; its emulator may never finish a chunk. */
  forget(id: string): void {
    this.waiting.delete(id);
    if (this.out?.id === id) {
      this.out = null;
      this.next();
    }
  }

  /** Terminals with chunks waiting (tests). */
  get queued(): number {
    return this.waiting.size;
  }

  private next(): void {
    if (this.out !== null) return;
    const first = this.waiting.entries().next();
    if (first.done) return;
    const [id, queue] = first.value;
    const write = queue.shift()!;
    if (queue.length === 0) this.waiting.delete(id);
    const turn = { id };
    this.out = turn;
    write(() => {
      if (this.out !== turn) return;
      this.out = null;
      // To the back of the line with what is left or came meanwhile: the others go first.
      const rest = this.waiting.get(id);
      if (rest) {
        this.waiting.delete(id);
        this.waiting.set(id, rest);
      }
      this.defer(() => this.next());
    });
  }
}

// The emulator tells of a parsed chunk from inside its own timer, and a timer set from a timer
// nested that deep waits at least 4 ms: handed over from there, every hidden chunk would wait that
// long. A task of its own starts afresh.
/** The page's one line of turns, shared by every terminal view. */
export const outputTurns = new OutputTurns(inNewTask);
