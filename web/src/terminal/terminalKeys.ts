// A terminal's keys: the Linux key map decides, and what it takes never reaches the emulator. The
// page's commands for the terminal on screen (its search, Clear scrollback) arrive here too.
import type { Terminal } from "@xterm/xterm";
import { terminalKeyAction } from "../lib/keymap";
import { onPageEvent } from "../lib/events";
import { useSettings } from "../state/settings";
import type { Live } from "./live";
import type { PromptMarks } from "./promptMarks";

const FONT_MIN = 9;
const FONT_MAX = 22;

export interface KeyActions {
  toggleSearch(): void;
}

/** Puts the key map in front of the emulator. */
export function attachKeys(term: Terminal, live: Live, prompts: PromptMarks, actions: KeyActions): void {
  term.attachCustomKeyEventHandler((e) => {
    if (e.type !== "keydown") return true;
    const action = terminalKeyAction(e);
    if (!action) return true;
    if (action === "page") return false;
    e.preventDefault();
    const size = term.options.fontSize ?? 12;
    switch (action) {
      case "copy":
        live.copy();
        break;
      case "paste":
        live.paste(useSettings.getState().pasteMode === "bracketed");
        break;
      case "pasteBracketed":
        live.paste(true);
        break;
      case "selectAll":
        term.selectAll();
        break;
      case "previousPrompt":
        prompts.jump("up");
        break;
      case "nextPrompt":
        prompts.jump("down");
        break;
      case "newline":
        live.queue.write("\x1b\r");
        break;
      case "fontBigger":
        term.options.fontSize = Math.min(FONT_MAX, size + 1);
        requestAnimationFrame(() => live.fitNow());
        break;
      case "fontSmaller":
        term.options.fontSize = Math.max(FONT_MIN, size - 1);
        requestAnimationFrame(() => live.fitNow());
        break;
      case "fontReset":
        term.options.fontSize = useSettings.getState().defaultFontSize || 12;
        requestAnimationFrame(() => live.fitNow());
        break;
      case "findInSession":
        actions.toggleSearch();
        break;
      case "clearScrollback":
        live.clear();
        break;
    }
    return false;
  });
}

/** The page's commands addressed to this terminal; answers the remover. */
export function followPageCommands(id: string, actions: { openSearch(): void; clear(): void }): () => void {
  // The same key typed elsewhere on the page opens this terminal's search when it is the one on screen.
  const offFind = onPageEvent<{ sessionId?: string }>("find-in-session", (d) => d.sessionId === id && actions.openSearch());
  // The block menu's and the palette's Clear scrollback.
  const offClear = onPageEvent<{ sessionId?: string }>("clear-scrollback", (d) => d.sessionId === id && actions.clear());
  return () => {
    offFind();
    offClear();
  };
}
