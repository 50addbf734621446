// What the keys and the menus do with a terminal's text: copy the selection, paste the clipboard
// (an image on it as the path of a saved copy), type a prompt or a selection in, and clear the
// scrollback.
import type { Terminal } from "@xterm/xterm";
import { commands } from "../ipc/commands";
import { invoke } from "../ipc/bridge";
import { writeClipboard, readClipboard } from "../common/clipboard";
import { toast } from "../common/toasts";
import { LINES_NEED_PASTE, pasteSafe, shellQuote, terminalInput } from "../lib/shellText";
import { pasteThroughEmulator } from "./terminalInput";
import { keptLine } from "./keptLine";
import type { Live } from "./live";

export function terminalActions(id: string, live: Live, hideSelectionBar: () => void): Pick<Live, "copy" | "paste" | "type" | "clear"> {
  const term: Terminal = live.term;
  const copy = () => {
    const text = term.getSelection();
    if (text) void writeClipboard(text);
  };
  // The emulator's paste goes through the text field of its screen.
  const pasteText = (text: string) => {
    live.open();
    term.paste(text);
  };
  // A prompt or a selection put into this terminal: what has a line break goes only as a
  // bracketed paste, or the shell would run its lines.
  const type = (text: string) => {
    const input = terminalInput(text, term.modes.bracketedPasteMode);
    if (input.kind === "refused") toast.info("Not typed into the terminal", LINES_NEED_PASTE);
    else if (input.kind === "paste") pasteText(input.text);
    else live.queue.write(input.data);
  };
  // What was cleared must not come back from the saved copy after a restart, nor be copied from a
  // selection bar left over it; the line the clear leaves (the prompt) comes back as it is.
  const clear = () => {
    term.clear();
    hideSelectionBar();
    commands.ptyClearScrollback(id, keptLine(term)).catch(() => undefined);
  };
  const paste = (forced: boolean) => {
    let found = false;
    live.queue.paste(
      async () => {
        const text = pasteSafe(await readClipboard());
        if (text && live.alive) found = true;
        return text;
      },
      (text) => {
        if (!pasteThroughEmulator(text, forced)) return false;
        pasteText(text);
        return true;
      },
    );
    live.queue.paste(async () => {
      if (found || !live.alive) return "";
      const saved = await invoke<string | null>("save_clipboard_image").catch(() => null);
      return typeof saved === "string" && saved ? `${shellQuote(saved)} ` : "";
    });
  };
  return { copy, paste, type, clear };
}
