// The files view's keys: in the list, the arrows, Home and End move the cursor (Shift selects),
// and the entry keys open, rename, download or delete; on the whole view, new folder, upload,
// back and forward, hidden files and the filter.
import { useEffect, type RefObject } from "react";
import { openMenuAt } from "../common/Menu";
import type { MenuEntry } from "../common/menuModel";
import { overlayOpen } from "../common/modal";
import type { RemoteEntry } from "../ipc/commands";
import { useHosts } from "../state/hostsStore";
import { downloadable } from "./filesModel";

export interface FilesKeysOf {
  shown: RemoteEntry[];
  selectedEntries: RemoteEntry[];
  cursor: string | null;
  editing: boolean;
  moveTo: (entry: RemoteEntry, shift: boolean) => void;
  selectAll: (names: string[]) => void;
  clearSelection: () => void;
  openEntry: (e: RemoteEntry) => void;
  download: (list: RemoteEntry[]) => void;
  remove: (names: string[]) => void;
  startRename: (name: string) => void;
  startNewFolder: () => void;
  pickUploads: () => void;
  goUp: () => void;
  goBack: () => void;
  goForward: () => void;
  toggleHidden: () => void;
  menuFor: (list: RemoteEntry[]) => MenuEntry[];
  filterRef: RefObject<HTMLInputElement | null>;
}

/** The view's own keys, heard on the window before the page's shortcuts; answers the list's key handler. */
export function useFilesKeys(k: FilesKeysOf) {
  const { shown, selectedEntries, cursor } = k;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || e.isComposing || e.altKey || overlayOpen() || useHosts.getState().activeSessionId) return;
      const t = e.target as HTMLElement;
      const field = t instanceof HTMLInputElement || t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement;
      if (field && t !== k.filterRef.current) return;
      const cmd = e.ctrlKey || e.metaKey;
      const key = e.key.toLowerCase();
      if (cmd && e.shiftKey && key === "n") {
        e.preventDefault();
        k.startNewFolder();
      } else if (cmd && !e.shiftKey && key === "u") {
        e.preventDefault();
        k.pickUploads();
      } else if (cmd && e.key === "[") {
        e.preventDefault();
        k.goBack();
      } else if (cmd && e.key === "]") {
        e.preventDefault();
        k.goForward();
      } else if (cmd && e.shiftKey && (e.key === "." || e.key === ">")) {
        e.preventDefault();
        k.toggleHidden();
      } else if (!field && !cmd && e.key === "/") {
        e.preventDefault();
        k.filterRef.current?.focus();
      }
    };
    // Before the page's shortcuts: here Ctrl+Shift+N is a new folder, not a new workspace.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  return (e: React.KeyboardEvent) => {
    if (k.editing) return;
    const cmd = e.ctrlKey || e.metaKey;
    const at = shown.findIndex((x) => x.name === cursor);
    const moveTo = (i: number) => {
      const entry = shown[Math.max(0, Math.min(shown.length - 1, i))];
      if (entry) k.moveTo(entry, e.shiftKey);
    };
    const target = selectedEntries.length ? selectedEntries : shown.filter((x) => x.name === cursor);
    if (e.key === "ArrowDown" && cmd) {
      e.preventDefault();
      if (selectedEntries.length > 1 && selectedEntries.every(downloadable)) k.download(selectedEntries);
      else if (at >= 0) k.openEntry(shown[at]);
    } else if (e.key === "ArrowUp" && cmd) {
      e.preventDefault();
      k.goUp();
    } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      moveTo(at < 0 ? 0 : at + (e.key === "ArrowDown" ? 1 : -1));
    } else if (e.key === "Home" || e.key === "End") {
      e.preventDefault();
      moveTo(e.key === "Home" ? 0 : shown.length - 1);
    } else if ((e.key === "F2" || e.key === "Enter") && selectedEntries.length <= 1) {
      e.preventDefault();
      const name = selectedEntries[0]?.name ?? cursor;
      if (name) k.startRename(name);
    } else if (cmd && e.key.toLowerCase() === "o") {
      e.preventDefault();
      if (selectedEntries.length > 1 && selectedEntries.every(downloadable)) k.download(selectedEntries);
      else if (at >= 0) k.openEntry(shown[at]);
    } else if ((cmd && e.key === "Backspace") || e.key === "Delete") {
      e.preventDefault();
      k.remove(target.map((x) => x.name));
    } else if (e.key === "Backspace") {
      e.preventDefault();
      k.goUp();
    } else if (cmd && e.key.toLowerCase() === "a") {
      e.preventDefault();
      k.selectAll(shown.filter((x) => !x.isDir).map((x) => x.name));
    } else if (e.key === "Escape") {
      k.clearSelection();
    } else if (e.key === "ContextMenu" || (e.shiftKey && e.key === "F10")) {
      e.preventDefault();
      const r = (e.target as HTMLElement).getBoundingClientRect();
      openMenuAt({ clientX: r.left + 24, clientY: r.top + 24, preventDefault: () => undefined }, k.menuFor(target), e.target as HTMLElement);
    }
  };
}
