// One mounted terminal's live parts, shared by the view that builds them and its overlays.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import type { RendererSlot } from "./rendererSlot";
import type { WriterQueue } from "./terminalLogic";
import type { StartRecord } from "./startTerminal";

export interface Live {
  term: Terminal;
  fit: FitAddon;
  renderer: RendererSlot;
  alive: boolean;
  /** Saved scrollback is being replayed into it: what the emulator answers is no input, and the
   *  page's escapes mean nothing. */
  replaying: boolean;
  queue: WriterQueue;
  /** Builds the terminal's screen in its box, once: when it first shows, or when something must
   *  go through the screen (a paste) before that. */
  open: () => void;
  fitNow: () => void;
  /** Applies the cursor blink setting: only the terminal that has the keyboard blinks, until it is
   *  left alone for a while; typing or focusing it again wakes the blink up. */
  wakeBlink: () => void;
  /** Where the shell's first prompt stands: not come yet, come while out of sight, or seen. A
   *  terminal that leaves the screen before its prompt was seen gives its renderer back at once. */
  prompt: "pending" | "unseen" | "seen";
  search: SearchAddon;
  paste: (forced: boolean) => void;
  copy: () => void;
  type: (text: string) => void;
  /** Clears the scrollback on screen and the back end's saved copy of it. */
  clear: () => void;
  /** Its part in the record of the terminal the next start opens on. */
  startRecord: StartRecord;
}
