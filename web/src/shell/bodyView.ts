// What the shell's body shows, decided in one place: the window's layout and the attention
// tracker's idea of the session the user is looking at both read it.
import { useHosts } from "../state/hostsStore";
import { setFrontSessionSource } from "../terminal/watchers";
import { useWorkspaceState } from "../state/workspaceState";
import { useView, type ViewId } from "../state/shellStores";

export type BodyView =
  | { kind: "ssh"; sessionId: string }
  | { kind: "home" }
  | { kind: "stage"; workspaceId: string }
  | { kind: "view"; view: Exclude<ViewId, "home" | "terminals"> };

/** The active SSH connection: the hosts store's active session while it is an SSH session that still exists. */
export function activeConnection(): string | null {
  const id = useHosts.getState().activeSessionId;
  return id && useWorkspaceState.getState().sessions.some((s) => s.id === id && s.kind === "ssh") ? id : null;
}

export function bodyView(): BodyView {
  const connection = activeConnection();
  if (connection) return { kind: "ssh", sessionId: connection };
  const view = useView.getState().view;
  const { focusedWorkspaceId: focused, loaded, workspaces } = useWorkspaceState.getState();
  if (view === "home") return { kind: "home" };
  if (view === "terminals") {
    // A focused workspace deleted elsewhere shows Home once the list has come back without it.
    const gone = loaded && !workspaces.some((w) => w.id === focused);
    return !focused || gone ? { kind: "home" } : { kind: "stage", workspaceId: focused };
  }
  return { kind: "view", view };
}

/** The body view, redrawn when any of its inputs changes. */
export function useBodyView(): BodyView {
  useView((s) => s.view);
  useHosts((s) => s.activeSessionId);
  // Keyed on what bodyView reads, not on counts: a reload that drops the focused workspace and adds
  // another keeps the count and must still redraw.
  useWorkspaceState((s) => {
    const present = s.workspaces.some((w) => w.id === s.focusedWorkspaceId);
    const connections = s.sessions.filter((x) => x.kind === "ssh").map((x) => x.id);
    return `${s.focusedWorkspaceId}|${s.loaded}|${present}|${connections.join(",")}`;
  });
  return bodyView();
}

/** The session the user is looking at: the SSH connection on screen, else the focused session of the workspace on screen. */
export function frontSession(): string | null {
  const body = bodyView();
  if (body.kind === "ssh") return body.sessionId;
  if (body.kind !== "stage") return null;
  const st = useWorkspaceState.getState();
  const focused = st.sessions.find((s) => s.id === st.focusedSessionId);
  return focused && focused.workspaceId === body.workspaceId ? focused.id : null;
}

/** Tells the attention tracker what is in front, and when that may have changed; answers the uninstall. */
export function installFrontSession(): () => void {
  return setFrontSessionSource(frontSession, (changed) => {
    const offView = useView.subscribe(changed);
    const offHosts = useHosts.subscribe((s, before) => s.activeSessionId !== before.activeSessionId && changed());
    return () => (offView(), offHosts());
  });
}
