// Files dropped on the window reach the page from the shell as "drag-drop" {paths} (the shell takes
// them before the web view would open them). They go to the session on screen: a terminal gets their
// quoted paths typed, a chat gets images attached and other paths put into its message box.
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { toast } from "../common/toasts";
import { anythingModal } from "../common/modal";
import { useView } from "../state/shellStores";
import { useWorkspaceState } from "../state/workspaceState";
import { hasControls, shellQuote } from "../lib/shellText";

const IMAGE_RE = /\.(png|jpe?g|gif|webp|heic|heif|bmp|tiff?)$/i;

/** The SSH session the hosts screen shows, when the hosts code reports one. */
let hostsSession: () => string | null = () => null;
export function setHostsDropTarget(f: () => string | null): void {
  hostsSession = f;
}

/** The files view takes drops while it shows a folder: it answers true when it took them. */
let filesDrop: ((paths: string[]) => boolean) | null = null;
export function setFilesDropHandler(f: ((paths: string[]) => boolean) | null): void {
  filesDrop = f;
}

/** A name as it may be shown: each control character as "?". */
function printable(name: string): string {
  return name.replace(/[\x00-\x1f\x7f-\x9f]/g, "?");
}

export async function dropPaths(paths: string[]): Promise<void> {
  if (!paths.length || anythingModal()) return;
  if (filesDrop?.(paths)) return;
  const st = useWorkspaceState.getState();
  let targetId = hostsSession();
  if (!targetId && useView.getState().view === "terminals") {
    const s = st.sessions.find((x) => x.id === st.focusedSessionId);
    if (s && s.kind !== "ssh" && s.workspaceId === st.focusedWorkspaceId) targetId = s.id;
  }
  const target = st.sessions.find((x) => x.id === targetId);
  if (!target) {
    toast.info("Drop files on a terminal", "Open a session to drop them in.");
    return;
  }
  if (target.agentView === "chat") {
    const images = paths.filter((p) => IMAGE_RE.test(p));
    const others = paths.filter((p) => !IMAGE_RE.test(p));
    if (images.length) emitPageEvent("chat-attach", { sessionId: target.id, paths: images });
    if (others.length) emitPageEvent("chat-insert", { sessionId: target.id, text: others.map((p) => (/\s/.test(p) ? `"${p}"` : p)).join(" ") });
    return;
  }
  // A remote shell may not read $'…' words, so a name only they can quote is not typed there.
  const unquotable = target.kind === "ssh" ? paths.find(hasControls) : undefined;
  if (unquotable !== undefined) {
    toast.error("Couldn't insert the dropped files", `${printable(unquotable)} has control characters in its name, which a remote shell could run.`);
    return;
  }
  try {
    await commands.ptyWrite(target.id, `${paths.map(shellQuote).join(" ")} `);
  } catch (error) {
    toast.error("Couldn't insert the dropped files", errorText(error));
  }
}
