// The cursor's blink, as the setting says: only the terminal that has the keyboard blinks, and a
// cursor left alone for BLINK_TIMEOUT_MS stops blinking and stays lit (each blink redraws the whole
// terminal, which software GL makes costly). Typing or focusing it again wakes the blink up.
import type { Terminal } from "@xterm/xterm";
import { useSettings } from "../state/settings";
import { BLINK_TIMEOUT_MS } from "./caretRest";

export class CursorBlink {
  private awake = true;
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(
    private readonly term: Pick<Terminal, "options">,
    /** The terminal is the one the user works in. */
    private readonly leads: () => boolean,
  ) {}

  /** Sets the emulator's blink to what the setting, the keyboard and the rest say now. */
  apply(): void {
    const on = useSettings.getState().cursorBlink && this.leads() && this.awake;
    if (this.term.options.cursorBlink !== on) this.term.options.cursorBlink = on;
  }

  /** Blinks again (where it may), counting the rest from now. */
  wake(): void {
    this.awake = true;
    if (this.timer) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.awake = false;
      this.apply();
    }, BLINK_TIMEOUT_MS);
    this.apply();
  }

  dispose(): void {
    if (this.timer) clearTimeout(this.timer);
  }
}
