import { afterEach, beforeEach, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import type { SearchAddon } from "@xterm/addon-search";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { registerTerminal, unregisterTerminal } from "../state/terminalRegistry";
import { typeCommand } from "./HistoryPalette";

let bridge: FakeBridge;
let pasted: string[];
let term: Terminal;
const shell = { bracketedPasteMode: true };

beforeEach(() => {
  bridge = installFakeBridge({ pty_write: () => null });
  useToasts.getState().clear();
  pasted = [];
  term = { modes: shell, paste: (text: string) => pasted.push(text), focus: () => undefined } as unknown as Terminal;
  registerTerminal("t1", { term, search: {} as SearchAddon, open: () => undefined, owesFrame: () => false });
});
afterEach(() => unregisterTerminal("t1", term));

it.each([
  ["pasted bracketed, then run", true, ["make\nmake test"], [{ id: "t1", data: "\r" }], undefined],
  ["refused where the program takes no bracketed paste", false, [], [], "Not typed into the terminal"],
])("a command of two lines from the history is %s", async (_what, mode, paste, writes, toast) => {
  shell.bracketedPasteMode = mode;
  typeCommand("t1", "make\nmake test", true);
  await vi.waitFor(() => expect(bridge.callsOf("pty_write")).toEqual(writes));
  await new Promise((r) => setTimeout(r, 60));
  expect(pasted).toEqual(paste);
  expect(bridge.callsOf("pty_write")).toEqual(writes);
  expect(useToasts.getState().toasts.at(-1)?.title).toBe(toast);
});
