// The list's context menu: for the folder itself, for one entry, or for several.
import type { MenuEntry } from "../common/menuModel";
import type { RemoteEntry } from "../ipc/commands";
import { displayPath, downloadable, folderLike, joinPath } from "./filesModel";

/** What the menu's entries do and whether they can. */
export interface FilesMenuOf {
  path: string;
  /** The host allows a shell: "Open shell here" is offered. */
  shell: boolean;
  canStartFolder: boolean;
  deleting: (name: string) => boolean;
  startNewFolder: () => void;
  pickUploads: () => void;
  shellHere: (folder: string) => void;
  copyPath: (what: string, marker: string) => void;
  download: (list: RemoteEntry[]) => void;
  openEntry: (e: RemoteEntry) => void;
  startRename: (name: string) => void;
  remove: (names: string[]) => void;
}

export function filesMenu(list: RemoteEntry[], m: FilesMenuOf): MenuEntry[] {
  const { path, shell, canStartFolder } = m;
  if (!list.length)
    return [
      { label: "New folder", kbd: "⌘⇧N", disabled: !canStartFolder, run: m.startNewFolder },
      { label: "Upload files…", kbd: "⌘U", disabled: !canStartFolder, run: () => m.pickUploads() },
      shell && { label: "Open shell here", run: () => m.shellHere(path) },
      "-",
      { label: "Copy path", run: () => m.copyPath(displayPath(path), "folder") },
    ];
  if (list.length > 1) {
    const k = list.filter(downloadable).length;
    return [
      { label: k ? `Download ${k} file${k === 1 ? "" : "s"}` : "Download", kbd: "⌘↓", disabled: !k, run: () => m.download(list.filter(downloadable)) },
      "-",
      { label: "New folder", disabled: !canStartFolder, run: m.startNewFolder },
      shell && { label: "Open shell here", run: () => m.shellHere(path) },
      { label: `Delete ${list.length} items…`, kbd: "⌘⌫", danger: true, run: () => m.remove(list.map((e) => e.name)) },
    ];
  }
  const e = list[0];
  const deleting = m.deleting(e.name);
  return [
    folderLike(e)
      ? { label: "Open", kbd: "⌘↓", run: () => m.openEntry(e) }
      : { label: "Download", kbd: "⌘↓", disabled: !downloadable(e), run: () => m.download([e]) },
    { label: "Rename", kbd: "F2", disabled: !canStartFolder || deleting, run: () => m.startRename(e.name) },
    { label: "Copy path", run: () => m.copyPath(displayPath(joinPath(path, e.name)), e.name) },
    "-",
    { label: "New folder", disabled: !canStartFolder, run: m.startNewFolder },
    shell && { label: "Open shell here", run: () => m.shellHere(folderLike(e) ? joinPath(path, e.name) : path) },
    { label: "Delete…", kbd: "⌘⌫", danger: true, disabled: deleting, run: () => m.remove([e.name]) },
  ];
}
