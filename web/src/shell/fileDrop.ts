// Files dropped on the window arrive from the shell as "drag-drop" {paths}; they go to the
// terminal on screen, typed as quoted paths.
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { toast } from "../common/toasts";
import { useWorkspaceState } from "../workspace/workspaceState";
import { useView } from "./shellStores";

const IMAGE = /\.(png|jpe?g|gif|webp|hei[cf]|bmp|tiff?)$/i;

/** A path as one shell word: in single quotes, a quote inside written '\''. */
export function shellQuote(path: string): string {
  return `'${path.replace(/'/g, `'\\''`)}'`;
}

// A view that takes drops for a while (a dialog with a drop zone) sets this.
let heldBy: ((paths: string[]) => void) | null = null;
export function holdDrops(handler: ((paths: string[]) => void) | null): void {
  heldBy = handler;
}

export async function handleDroppedFiles(paths: string[]): Promise<void> {
  if (!paths.length) return;
  if (heldBy) {
    heldBy(paths);
    return;
  }
  const st = useWorkspaceState.getState();
  const session = useView.getState().view === "terminals" ? st.sessions.find((s) => s.id === st.focusedSessionId) : undefined;
  if (!session || session.workspaceId !== st.focusedWorkspaceId || session.hostId) {
    toast.info("Drop files on a terminal", "Open a session to drop them in.");
    return;
  }
  if (session.agentView === "chat") {
    // The chat view takes images as attachments and the rest as text of its message box.
    emitPageEvent("chat-attach", { sessionId: session.id, paths: paths.filter((p) => IMAGE.test(p)) });
    const text = paths.filter((p) => !IMAGE.test(p)).map((p) => (/\s/.test(p) ? `"${p}"` : p));
    if (text.length) emitPageEvent("chat-insert", { sessionId: session.id, text: text.join(" ") });
    return;
  }
  try {
    await commands.ptyWrite(session.id, paths.map(shellQuote).join(" ") + " ");
  } catch (e) {
    toast.error("Couldn't insert the dropped files", errorText(e));
  }
}
