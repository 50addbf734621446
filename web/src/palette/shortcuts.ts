// Every shortcut of the page, for the shortcut sheet, written with the page's glyphs; the sheet
// shows them in the Linux key map (terminal rows as the chords a focused terminal takes).
import { keyLabel, terminalKeyLabel } from "../lib/keymap";

export interface ShortcutRow {
  keys: string;
  text: string;
  /** Typed inside a terminal (where the page's ⌘ is Ctrl+Shift). */
  terminal?: boolean;
}

export interface ShortcutSection {
  title: string;
  /** Rows whose keys are typed inside a terminal. */
  terminal?: boolean;
  rows: ShortcutRow[];
}

const r = (keys: string, text: string): ShortcutRow => ({ keys, text });

export const SHORTCUTS: ShortcutSection[] = [
  { title: "Move around", rows: [r("⌘K", "Search or run a command"), r("⌘P", "Quick switcher"), r("⌘↵", "Jump to the agent waiting on you"), r("⌃⇧1 … ⌃⇧9", "Workspace tab 1–9"), r("⌘⇧[ / ⌘⇧]", "Previous / next workspace tab"), r("⌘,", "Settings")] },
  { title: "Sessions", rows: [r("⌘N", "New workspace"), r("⌘T", "New terminal in this workspace"), r("⌘⇧T", "Switch between terminal and Claude chat"), r("⌘W", "Close the session (or SSH tab) on screen"), r("⌘1 … ⌘9", "Session 1–9 of this workspace"), r("⌘[ / ⌘]", "Previous / next session")] },
  { title: "Blocks", rows: [r("⌘\\", "Maximize the block — again to restore"), r("Esc", "Restore (outside a terminal)"), r("⌘⌥1 … ⌘⌥5", "Layout: auto, main + right, main + bottom, columns, rows"), r("⌘⌥← / ⌘⌥→ / ⌘⌥↑ / ⌘⌥↓", "Move the block (swap with its neighbour)"), r("F2", "Rename (on a block's name)"), r("⇧F10", "A block's menu (on its name)")] },
  { title: "Claude chat", rows: [r("↵", "Send — or allow, when Claude asks"), r("⇧↵", "New line"), r("/", "Your saved prompts and Claude's commands"), r("Esc", "Stop Claude")] },
  { title: "Find & navigate", rows: [r("⌘J", "Saved prompts palette"), r("⌘R", "Command history (all workspaces)"), { ...r("⌘F", "Find in current session"), terminal: true }, r("⌘⇧F", "Find across all sessions — or past chats")] },
  { title: "Terminal", terminal: true, rows: [r("⌘C", "Copy selection"), r("⌘V", "Paste (paste-mode in Settings)"), r("⌘⇧V", "Force-bracketed paste"), r("⌘A", "Select all scrollback"), r("⌘⇧K", "Clear scrollback (when focused)"), r("⌘↑ / ⌘↓", "Jump to previous / next prompt"), r("⌘= / ⌘- / ⌘0", "Font size up / down / reset"), r("⇧⏎", "Insert newline (Claude / agents)")] },
  { title: "Global", rows: [r("⌘⇧`", "Quake-mode toggle (show / hide app)"), r("?", "Open this shortcut sheet")] },
  { title: "Palettes", rows: [r("⇥", "Search: this workspace or all"), r("⌃⇥", "Search: sessions or past chats"), r("⌘↵", "History: run the command · Prompts: send it"), r("⌘N / ⌘E", "Prompts: new / edit")] },
  {
    title: "Files & dialogs",
    rows: [r("⌘[ / ⌘]", "Files: back / forward"), r("⌫", "Files: up one folder"), r("⌘↓", "Files: open the folder · download the file"), r("F2 / ↵", "Files: rename"), r("⌘⌫", "Files: delete (asks first)"), r("⌘⇧N", "Files: new folder"), r("⌘⇧.", "Files: show hidden files"), r("/", "Files: filter the folder"), r("⌘S", "Workspace settings: save")],
  },
];

/** The keys of a row as groups of key caps: alternatives apart, ranges with "to" between. */
export function rowKeys(keys: string, terminal = false): string[][] {
  const label = terminal ? terminalKeyLabel : keyLabel;
  return keys.split(" / ").map((alt) => alt.split(" … ").flatMap((k, i) => [...(i ? ["to"] : []), label(k)]));
}

/** The sections whose rows hold the text in their description, section title or keys. */
export function filterShortcuts(text: string): ShortcutSection[] {
  const q = text.trim().toLowerCase();
  if (!q) return SHORTCUTS;
  return SHORTCUTS.map((s) => ({
    ...s,
    rows: s.rows.filter((row) => [row.text, s.title, row.keys, rowKeys(row.keys, s.terminal || row.terminal).flat().join(" ")].some((t) => t.toLowerCase().includes(q))),
  })).filter((s) => s.rows.length);
}
