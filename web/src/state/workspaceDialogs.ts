// The workspace area's own overlays (trash, left-behind files, docs), opened by page events so that
// Settings, the palette and other views can reach them.
import { create } from "zustand";
import { emitPageEvent } from "../lib/events";

interface Dialogs {
  trash: boolean;
  leftBehind: boolean;
  docs: { cwd: string | null } | null;
  set(p: Partial<Omit<Dialogs, "set">>): void;
}

export const useWorkspaceDialogs = create<Dialogs>()((set) => ({
  trash: false,
  leftBehind: false,
  docs: null,
  set: (p) => set(p),
}));

export const openRecentlyDeleted = () => emitPageEvent("recently-deleted");
export const openLeftBehind = () => emitPageEvent("left-behind");
