// The page's notices about its own storage: a kind of store whose writes don't land (the disk
// under the web view is full), and a storage that reads empty although Caldrow was used here.
import { toast, useToasts } from "../common/toasts";
import { commands } from "../ipc/commands";
import { OTHER_KIND, holdWrites, installStorageWatch, storageEmptyAtLoad } from "../lib/storage";

/** "Settings couldn't be saved: …", "Settings and prompts couldn't be saved: …". */
export function unsavedTitle(kinds: string[]): string {
  // The stores without a name of their own come last.
  const ordered = [...kinds.filter((k) => k !== OTHER_KIND), ...kinds.filter((k) => k === OTHER_KIND)];
  const names = ordered.map((k, i) => (i === 0 ? k : k.toLowerCase()));
  const listed = names.length > 1 ? `${names.slice(0, -1).join(", ")} and ${names.at(-1)}` : (names[0] ?? "");
  return `${listed} couldn't be saved: the disk is full`;
}
export const UNSAVED_BODY = "Caldrow keeps trying, and saves them as soon as there is room.";
export const UNREAD_TITLE = "Your settings couldn't be read";
export const UNREAD_FULL_TITLE = "Your settings couldn't be read: the disk is full";
export const UNREAD_BODY =
  "Caldrow was used here before, but the window's storage reads empty: settings, prompts, templates and sessions show their defaults, not yours.";
export const UNREAD_FULL_BODY =
  "Settings, prompts, templates and sessions show their defaults, not yours, and nothing changed now is kept. Free some space, then restart Caldrow to have yours back.";

/** A storage that reads empty where the back end has the user's data is said so, before the watch starts. */
async function lookAtAnEmptyStorage(): Promise<void> {
  if (!storageEmptyAtLoad()) return;
  let status;
  try {
    status = await commands.pageStorageStatus(0);
  } catch {
    return;
  }
  if (!status.dataFolderUsed) return;
  if (status.room) {
    toast.push({ kind: "warning", title: UNREAD_TITLE, body: UNREAD_BODY, duration: 0 });
    return;
  }
  // Once there is room, the defaults written meanwhile would replace the user's own values.
  holdWrites();
  toast.push({ kind: "error", title: UNREAD_FULL_TITLE, body: UNREAD_FULL_BODY, duration: 0 });
}

/** One notice names every kind of store whose writes are owed, and goes once they all landed. */
function unsavedNotice() {
  const kinds: string[] = [];
  let id: string | null = null;
  const shown = () => id !== null && useToasts.getState().toasts.some((t) => t.id === id);
  // A notice the user closed stays closed until a kind of store fails anew.
  const show = (fresh: boolean) => {
    if (kinds.length === 0) {
      if (id) toast.dismiss(id);
      id = null;
    } else if (shown()) toast.update(id!, { title: unsavedTitle(kinds) });
    else if (fresh) id = toast.push({ kind: "error", title: unsavedTitle(kinds), body: UNSAVED_BODY, duration: 0 });
  };
  return (kind: string) => {
    kinds.push(kind);
    show(true);
    return () => {
      kinds.splice(kinds.indexOf(kind), 1);
      show(false);
    };
  };
}

export function startStorageNotices(): () => void {
  let stopped = false;
  void lookAtAnEmptyStorage().then(() => {
    if (stopped) return;
    installStorageWatch({ room: async (bytes) => (await commands.pageStorageStatus(bytes)).room, tell: unsavedNotice() });
  });
  return () => {
    stopped = true;
    installStorageWatch(null);
  };
}
