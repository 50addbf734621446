// A terminal on its way: until its shell shows its first prompt, the view says it is starting. A
// shell of ours has started at its first prompt mark, a program started by argument vector (a
// remote login) at its first output, a shell that marks no prompt a while after its first output
// (the first output may be only the echo of keys typed ahead), and any session at its end or a
// failed start.

// A shell that marks no prompt counts as started, and its output as worth saving, this long after
// its first output.
export const UNMARKED_START_MS = 2_000;

export class StartingShell {
  private done = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    /** Marks no prompt of its own (a program started by argument vector). */
    private readonly unmarked: boolean,
    private readonly started: () => void,
  ) {}

  /** The session has started. */
  mark(): void {
    if (this.done) return;
    this.done = true;
    if (this.timer) clearTimeout(this.timer);
    this.started();
  }

  /** The session printed something. */
  output(): void {
    if (this.unmarked) this.mark();
    else if (!this.done) this.timer ??= setTimeout(() => this.mark(), UNMARKED_START_MS);
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }
}
