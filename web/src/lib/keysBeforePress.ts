// Keys typed into a text field just before a click that takes the focus away. The web view hands
// the page a click as soon as it comes, while key presses wait their turn one by one: typed quickly
// and followed at once by a click, the last letters of a name reach the page after the click and
// land on whatever the click focused. Each event carries the time it was made, so a key made before
// the press is told from one made after, and it still goes to the field that had the focus then.

type TextField = HTMLInputElement | HTMLTextAreaElement;

const TEXT_TYPES = new Set(["text", "search", "url", "tel", "password", ""]);

/** A field typed text lands in; a terminal's own hidden field reads its keys itself. */
function textField(el: Element | null): TextField | null {
  if (el instanceof HTMLTextAreaElement) return el.closest(".xterm") ? null : el;
  if (el instanceof HTMLInputElement && TEXT_TYPES.has(el.type)) return el;
  return null;
}

/** What the key types, or null for a key that types nothing (a modifier, a chord, an arrow). */
function typed(e: KeyboardEvent): string | null {
  if (e.ctrlKey || e.metaKey || e.altKey || e.isComposing) return null;
  return [...e.key].length === 1 ? e.key : null;
}

/** Types `text` at the field's caret as the user's key would, so that its owner reads it. */
export function typeInto(field: TextField, text: string): void {
  if (field.readOnly || field.disabled) return;
  const start = field.selectionStart ?? field.value.length;
  const end = field.selectionEnd ?? start;
  if (field.maxLength >= 0 && field.value.length - (end - start) + text.length > field.maxLength) return;
  field.setRangeText(text, start, end, "end");
  field.dispatchEvent(new InputEvent("input", { bubbles: true, inputType: "insertText", data: text }));
}

/** Sends keys made before a press that moved the focus out of a text field to that field. */
export function installKeysBeforePress(win: Window = window): () => void {
  let press: { at: number; field: TextField } | null = null;
  const onPress = (e: PointerEvent) => {
    const field = textField(win.document.activeElement);
    press = field && !field.contains(e.target as Node) ? { at: e.timeStamp, field } : null;
  };
  const onKey = (e: KeyboardEvent) => {
    if (!press) return;
    if (e.timeStamp >= press.at || !press.field.isConnected) {
      press = null;
      return;
    }
    const text = typed(e);
    if (e.target === press.field || text == null) return;
    e.preventDefault();
    e.stopPropagation();
    typeInto(press.field, text);
  };
  win.addEventListener("pointerdown", onPress, true);
  win.addEventListener("keydown", onKey, true);
  return () => {
    win.removeEventListener("pointerdown", onPress, true);
    win.removeEventListener("keydown", onKey, true);
  };
}
