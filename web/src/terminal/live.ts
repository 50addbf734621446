// One mounted terminal's live parts, shared by the view that builds them and its overlays.
import type { Terminal } from "@xterm/xterm";
import type { FitAddon } from "@xterm/addon-fit";
import type { SearchAddon } from "@xterm/addon-search";
import type { WebglAddon } from "@xterm/addon-webgl";
import type { GlEntry } from "./registry";
import type { WriterQueue } from "./terminalLogic";

export interface Live {
  term: Terminal;
  fit: FitAddon;
  gl: (GlEntry & { addon: WebglAddon }) | null;
  alive: boolean;
  replaying: boolean;
  held: (() => void)[];
  queue: WriterQueue;
  fitNow: () => void;
  activate: () => void;
  search: SearchAddon;
  paste: (forced: boolean) => void;
  copy: () => void;
  type: (text: string) => void;
}
