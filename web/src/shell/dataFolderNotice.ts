// The back end's word that its data folder left its path (moved, deleted) or came back: one
// notice, the same for every store, that stays while the folder is away and says what happens
// next; the back end writes the sentences.
import { toast } from "../common/toasts";
import { invoke, listen } from "../ipc/bridge";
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

/** Shows each change as it comes, and the folder away when the page starts while it is (a reload,
 *  a crashed page's replacement), once `homeKnown` has settled: the notice names its paths from
 *  "~". The returned function stops listening. */
export function startDataFolderNotice(homeKnown: Promise<unknown> = Promise.resolve()): () => void {
  let away: string | null = null;
  let listening = true;
  const show = (change: DataFolderChange | null) => {
    if (!listening || !change || typeof change.title !== "string") return;
    if (away) toast.dismiss(away);
    away = null;
    if (change.held) {
      toast.push({ kind: "success", title: change.title, body: dataFolderBody(change) });
    } else {
      away = toast.push({ kind: "error", title: change.title, body: dataFolderBody(change), duration: 0 });
    }
  };
  let told = 0;
  const stop = listen<DataFolderChange>("data-folder", (change) => {
    told++;
    show(change);
  });
  // The answer knows every change told before it was asked; a change told since may be newer
  // than it (the folder came back while it was on its way) and has been shown already.
  void homeKnown
    .then(() => {
      const asked = told;
      return invoke<DataFolderChange | null>("data_folder_away").then((change) => {
        if (told === asked) show(change);
      });
    })
    .catch(() => undefined);
  return () => {
    listening = false;
    stop();
  };
}
