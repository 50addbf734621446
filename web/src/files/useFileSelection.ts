// Which entries are selected, the cursor the keys move, and the anchor a Shift-click or
// Shift-arrow extends from.
import { useState } from "react";
import type { RemoteEntry } from "../ipc/commands";
import { rangeOf, toggled } from "../lib/selection";
import { folderLike } from "./filesModel";

export function useFileSelection() {
  const [selection, setSelection] = useState<Set<string>>(new Set());
  const [cursor, setCursor] = useState<string | null>(null);
  const [anchor, setAnchor] = useState<string | null>(null);

  const clear = () => {
    setSelection(new Set());
    setCursor(null);
    setAnchor(null);
  };
  /** Only this entry is selected, and the cursor is on it. */
  const selectOnly = (name: string) => {
    setSelection(new Set([name]));
    setCursor(name);
  };
  const selectAfterDelete = (next: string | null) => {
    setSelection(new Set(next ? [next] : []));
    setCursor(next);
  };

  /** A click on a row: Ctrl toggles, Shift extends, a folder opens, else the row alone is selected. */
  const clickRow = (e: React.MouseEvent, entry: RemoteEntry, shown: RemoteEntry[], openFolder: (entry: RemoteEntry) => void) => {
    if (e.ctrlKey || e.metaKey) {
      setSelection((s) => toggled(s, entry.name));
      setAnchor(entry.name);
    } else if (e.shiftKey) {
      setSelection(new Set(rangeOf(shown.map((x) => x.name), anchor ?? cursor, entry.name)));
    } else if (folderLike(entry)) openFolder(entry);
    else {
      setSelection(new Set([entry.name]));
      setAnchor(entry.name);
    }
    setCursor(entry.name);
  };

  /** The cursor to an entry; with Shift the selection reaches it from the anchor. */
  const moveTo = (entry: RemoteEntry, shift: boolean, shown: RemoteEntry[]) => {
    setCursor(entry.name);
    if (shift) {
      setSelection(new Set(rangeOf(shown.map((x) => x.name), anchor ?? cursor, entry.name)));
    } else {
      setSelection(new Set([entry.name]));
      setAnchor(entry.name);
    }
  };

  return { selection, setSelection, cursor, setCursor, clear, selectOnly, selectAfterDelete, clickRow, moveTo };
}
