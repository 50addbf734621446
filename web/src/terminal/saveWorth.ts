// Whether a terminal's output is worth writing to disk yet. Until a shell of ours runs its first
// command it prints only its start-up lines and its prompt (and the echo of keys not yet entered),
// which its next start prints again: saving that would cost every terminal of a restored window a
// write a few seconds after its prompt, and would put the prompt in place of the scrollback the
// file still holds from before. Its first command mark (OSC 133 C) makes it worth saving for good.
// A shell that marks no prompt, and a program started by argument vector, are saved from their
// first output.
import { includesAscii } from "./outputChunk";

const COMMAND_MARK = "\x1b]133;C";
const PROMPT_MARK = "\x1b]133;A";

export class SaveWorth {
  private worth: boolean;
  private marked = false;
  // The end of the previous chunk, where a mark split between two chunks begins.
  private tail = new Uint8Array(0);

  /** `always`: every output is worth a save (a program started by argument vector). */
  constructor(always: boolean) {
    this.worth = always;
  }

  /** Takes a chunk of the session's output; answers whether the session is now worth a save. */
  output(bytes: Uint8Array): boolean {
    if (this.worth) return true;
    const seen = new Uint8Array(this.tail.length + bytes.length);
    seen.set(this.tail);
    seen.set(bytes, this.tail.length);
    if (includesAscii(seen, COMMAND_MARK)) this.worth = true;
    else if (includesAscii(seen, PROMPT_MARK)) this.marked = true;
    this.tail = seen.slice(Math.max(0, seen.length - (COMMAND_MARK.length - 1)));
    return this.worth;
  }

  /** The shell has had its time to mark a prompt: one that marked none is saved like any program.
   *  Answers whether the session is now worth a save. */
  settle(): boolean {
    if (!this.marked) this.worth = true;
    return this.worth;
  }
}
