// The back end's word that its data folder left its path (moved, deleted) or came back: one
// notice, the same for every store, that stays while the folder is away and says what happens
// next; the back end writes the sentences.
import { toast } from "../common/toasts";
import { listen } from "../ipc/bridge";
import { tildify } from "../lib/paths";

export interface DataFolderChange {
  held: boolean; // back at its path: saving again
  title: string;
  body: string;
  paths?: string[]; // the paths the body names, shown from "~"
}

/** The body with each path it names shortened by the home folder. */
export function dataFolderBody(change: DataFolderChange): string {
  const paths = Array.isArray(change.paths) ? change.paths.filter((p) => typeof p === "string" && p !== "") : [];
  // The longest first: the data folder's path is the start of a folder moved beside it.
  return [...paths].sort((a, b) => b.length - a.length).reduce((body, p) => body.split(p).join(tildify(p)), change.body);
}

/** Shows each change as it comes; the returned function stops listening. */
export function startDataFolderNotice(): () => void {
  let away: string | null = null;
  return listen<DataFolderChange>("data-folder", (change) => {
    if (!change || typeof change.title !== "string") return;
    if (away) toast.dismiss(away);
    away = null;
    if (change.held) {
      toast.push({ kind: "success", title: change.title, body: dataFolderBody(change) });
    } else {
      away = toast.push({ kind: "error", title: change.title, body: dataFolderBody(change), duration: 0 });
    }
  });
}
