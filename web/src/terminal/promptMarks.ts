// The shell's prompts in a terminal's buffer, each marked where it began (its OSC 133;A), for the
// keys that jump from prompt to prompt.
import type { IMarker, Terminal } from "@xterm/xterm";
import { promptJumpTarget } from "./escapes";

export class PromptMarks {
  private readonly marks: IMarker[] = [];

  constructor(private readonly term: Terminal) {}

  /** A prompt begins on the cursor's line. */
  add(): void {
    const m = this.term.registerMarker(0);
    if (!m) return;
    this.marks.push(m);
    m.onDispose(() => {
      const i = this.marks.indexOf(m);
      if (i >= 0) this.marks.splice(i, 1);
    });
  }

  /** Scrolls to the prompt above or below the view's top line, when there is one. */
  jump(dir: "up" | "down"): void {
    const lines = this.marks.filter((m) => !m.isDisposed && m.line >= 0).map((m) => m.line);
    const target = promptJumpTarget(lines, this.term.buffer.active.viewportY, dir);
    if (target != null) this.term.scrollToLine(target);
  }
}
