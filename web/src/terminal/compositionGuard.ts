// WebKitGTK ends a composition it never started when an input method commits text without a
// preedit (a character typed by its code, a key sent by automation that no key produces). The
// emulator then takes everything its hidden text area gathered since the last composition as newly
// typed text and sends it again: earlier input shows up where the committed character should be.
// Text committed that way reaches the text area through an input event, which the emulator reads
// on its own, so an end without a start is kept from it.

/** Stops compositionend events on `textarea` that no compositionstart opened; answers the remover. */
export function guardOrphanCompositionEnd(container: HTMLElement, textarea: HTMLTextAreaElement): () => void {
  let composing = false;
  const start = (e: Event) => {
    if (e.target === textarea) composing = true;
  };
  const end = (e: Event) => {
    if (e.target !== textarea) return;
    if (!composing) e.stopImmediatePropagation();
    composing = false;
  };
  // Capturing on an ancestor runs before any listener on the text area itself.
  container.addEventListener("compositionstart", start, true);
  container.addEventListener("compositionend", end, true);
  return () => {
    container.removeEventListener("compositionstart", start, true);
    container.removeEventListener("compositionend", end, true);
  };
}
