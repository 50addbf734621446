// Every shortcut of the page, for the shortcut sheet. The page's own shortcuts take their chords from
// the key map; the keys that views handle themselves (the chat, palettes, files, dialogs) are
// written with the page's glyphs and shown in Linux names.
import { keyLabel, shortcutLabel, shortcutRange, SHORTCUTS, type ShortcutId } from "../lib/keymap";

export interface ShortcutRow {
  /** Alternatives, each one chord ("Ctrl+Shift+K") or a range ("Alt+1 … Alt+9"). */
  keys: string[];
  text: string;
  /** The key map's shortcuts behind the alternatives, in the same order. */
  ids?: ShortcutId[];
}

export interface ShortcutSection {
  title: string;
  rows: ShortcutRow[];
}

/** A row of the key map's shortcuts: one alternative each, a numbered one as its range. */
const map = (ids: ShortcutId[], text: string): ShortcutRow => ({
  keys: ids.map((id) => ("range" in SHORTCUTS[id] ? shortcutRange(id) : shortcutLabel(id))),
  text,
  ids,
});
/** A row of keys a view handles itself, written with the page's glyphs. */
const own = (glyphs: string, text: string): ShortcutRow => ({
  keys: glyphs.split(" / ").map((alt) => alt.split(" … ").map(keyLabel).join(" … ")),
  text,
});

export const SHORTCUT_SECTIONS: ShortcutSection[] = [
  {
    title: "Move around",
    rows: [
      map(["commandPalette"], "Search or run a command"),
      map(["quickSwitcher"], "Quick switcher"),
      map(["nextWaiting"], "Jump to the agent waiting on you"),
      map(["workspaceTab"], "Workspace tab 1–9"),
      map(["previousTab", "nextTab"], "Previous / next workspace tab"),
      map(["view"], "View 1–7: Terminals … Files"),
      map(["settings"], "Settings"),
    ],
  },
  {
    title: "Sessions",
    rows: [
      map(["newWorkspace"], "New workspace"),
      map(["newTerminal"], "New terminal in this workspace"),
      map(["toggleChat"], "Switch between terminal and Claude chat"),
      map(["closeSession"], "Close the session (or SSH tab) on screen"),
      map(["session"], "Session 1–9 of this workspace"),
      map(["previousSession", "nextSession"], "Previous / next session"),
    ],
  },
  {
    title: "Blocks",
    rows: [
      map(["fullView"], "Maximize the block — again to restore"),
      own("Esc", "Restore (outside a terminal)"),
      map(["layout"], "Layout: auto, main + right, main + bottom, columns, rows"),
      map(["moveLeft", "moveRight", "moveUp", "moveDown"], "Move the block (swap with its neighbour)"),
      own("F2", "Rename (on a block's name)"),
      own("⇧F10", "A block's menu (on its name)"),
    ],
  },
  {
    title: "Claude chat",
    rows: [own("↵", "Send — or allow, when Claude asks"), own("⇧↵", "New line"), own("/", "Your saved prompts and Claude's commands"), own("Esc", "Stop Claude")],
  },
  {
    title: "Find & navigate",
    rows: [
      map(["promptsPalette"], "Saved prompts palette"),
      map(["historyPalette"], "Command history (all workspaces)"),
      map(["findInSession"], "Find in current session"),
      map(["searchPalette"], "Find across all sessions — or past chats"),
    ],
  },
  {
    title: "Terminal",
    rows: [
      map(["copy"], "Copy selection"),
      map(["paste"], "Paste (paste-mode in Settings)"),
      map(["pasteBracketed"], "Force-bracketed paste"),
      map(["selectAll"], "Select all scrollback"),
      map(["clearScrollback"], "Clear scrollback (when focused)"),
      map(["previousPrompt", "nextPrompt"], "Jump to previous / next prompt"),
      map(["fontBigger", "fontSmaller", "fontReset"], "Font size up / down / reset"),
      map(["newline"], "Insert newline (Claude / agents)"),
    ],
  },
  { title: "Global", rows: [map(["showHideApp"], "Quake-mode toggle (show / hide app)"), map(["shortcutSheet"], "Open this shortcut sheet"), map(["quit"], "Quit Caldrow")] },
  {
    title: "Palettes",
    rows: [own("⇥", "Search: this workspace or all"), own("⌃⇥", "Search: sessions or past chats"), own("⌘↵", "History: run the command · Prompts: send it"), own("⌘N / ⌘E", "Prompts: new / edit")],
  },
  {
    title: "Files & dialogs",
    rows: [
      own("⌘[ / ⌘]", "Files: back / forward"),
      own("⌫", "Files: up one folder"),
      own("⌘↓", "Files: open the folder · download the file"),
      own("F2 / ↵", "Files: rename"),
      own("⌘⌫", "Files: delete (asks first)"),
      own("⌘⇧N", "Files: new folder"),
      own("⌘⇧.", "Files: show hidden files"),
      own("/", "Files: filter the folder"),
      own("⌘S", "Workspace settings: save"),
    ],
  },
];

/** The keys of a row as groups of key caps: alternatives apart, ranges with "to" between. */
export function rowKeys(row: ShortcutRow): string[][] {
  return row.keys.map((alt) => alt.split(" … ").flatMap((k, i) => [...(i ? ["to"] : []), ...k.split("+")]));
}

/** The sections whose rows hold the text in their description, section title or keys. */
export function filterShortcuts(text: string): ShortcutSection[] {
  const q = text.trim().toLowerCase();
  if (!q) return SHORTCUT_SECTIONS;
  return SHORTCUT_SECTIONS.map((s) => ({
    ...s,
    rows: s.rows.filter((row) => [row.text, s.title, row.keys.join(" ")].some((t) => t.toLowerCase().includes(q))),
  })).filter((s) => s.rows.length);
}
