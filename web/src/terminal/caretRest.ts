import { invoke } from "../ipc/bridge";

// As GTK's cursor-blink-timeout, for the terminal cursor and the text caret alike: left alone, they
// stop blinking, so an idle window draws nothing.
export const BLINK_TIMEOUT_MS = 10_000;

/** xterm's hidden text field, where a focused terminal takes its keys. */
const isTerminalInput = (el: Element | null) => !!el?.classList.contains("xterm-helper-textarea");

/**
 * A focused terminal takes its keys through a hidden text field whose caret blinks like any field's,
 * and each blink makes the web view draw a frame nobody sees. Left alone for BLINK_TIMEOUT_MS, that
 * caret rests; a key, a click or a focus change wakes it. Only this field's caret rests: a resting
 * caret may stay dark, which a visible field must not. Answers the remover.
 */
export function installCaretRest(doc: Document = document): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let resting = false;
  const setBlink = (blink: boolean) => invoke("plugin:window|set_caret_blink", { blink }).catch(() => undefined);
  const rest = () => {
    timer = null;
    if (!isTerminalInput(doc.activeElement)) return;
    resting = true;
    void setBlink(false);
  };
  const wake = () => {
    if (timer) clearTimeout(timer);
    timer = null;
    if (resting) {
      resting = false;
      void setBlink(true);
    }
    if (isTerminalInput(doc.activeElement)) timer = setTimeout(rest, BLINK_TIMEOUT_MS);
  };
  const events = ["keydown", "pointerdown", "focusin", "focusout"] as const;
  for (const e of events) doc.addEventListener(e, wake, true);
  wake();
  return () => {
    for (const e of events) doc.removeEventListener(e, wake, true);
    if (timer) clearTimeout(timer);
    if (resting) void setBlink(true);
  };
}
