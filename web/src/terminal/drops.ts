// Files dropped on the window go to the session on screen: a terminal gets their quoted paths typed,
// a chat gets images attached and other paths put into its message box.
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { toast } from "../common/toasts";
import { anythingModal } from "../common/modal";
import { useView } from "../shell/shellStores";
import { useWorkspaceState } from "../workspace/workspaceState";
import { shellQuote } from "./terminalInput";

const IMAGE_RE = /\.(png|jpe?g|gif|webp|heic|heif|bmp|tiff?)$/i;

/** Paths of a drop's "text/uri-list" (file addresses only). */
export function pathsOfUriList(list: string): string[] {
  return list
    .split(/\r?\n/)
    .map((l) => l.trim())
    .filter((l) => l && !l.startsWith("#") && /^file:\/\//i.test(l))
    .map((l) => {
      try {
        return decodeURIComponent(new URL(l).pathname);
      } catch {
        return "";
      }
    })
    .filter(Boolean);
}

/** The SSH session the hosts screen shows, when the hosts code reports one. */
let hostsSession: () => string | null = () => null;
export function setHostsDropTarget(f: () => string | null): void {
  hostsSession = f;
}

export async function dropPaths(paths: string[]): Promise<void> {
  if (!paths.length || anythingModal()) return;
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
  try {
    await commands.ptyWrite(target.id, `${paths.map(shellQuote).join(" ")} `);
  } catch (error) {
    toast.error("Couldn't insert the dropped files", errorText(error));
  }
}

/** Takes file drops anywhere on the window; answers the remover. */
export function installFileDrops(): () => void {
  const carriesFiles = (e: DragEvent) => !!e.dataTransfer && [...e.dataTransfer.types].some((t) => t === "Files" || t === "text/uri-list");
  const over = (e: DragEvent) => {
    if (carriesFiles(e)) e.preventDefault();
  };
  const drop = (e: DragEvent) => {
    if (!carriesFiles(e) || e.defaultPrevented) return;
    e.preventDefault();
    void dropPaths(pathsOfUriList(e.dataTransfer?.getData("text/uri-list") ?? ""));
  };
  window.addEventListener("dragover", over);
  window.addEventListener("drop", drop);
  return () => {
    window.removeEventListener("dragover", over);
    window.removeEventListener("drop", drop);
  };
}
