// Moving between the shell's views and workspace tabs: what the views and the keyboard layer ask of it.
import { useHosts } from "./hostsStore";
import { useWorkspaceState } from "./workspaceState";
import { useOpenTabs, useShellFlags, useView, type ViewId } from "./shellStores";
import { toast } from "../common/toasts";
import { platformText } from "../lib/keymap";

// Both leave an SSH connection that is on screen: the body shows what was asked for.
export function selectView(view: ViewId): void {
  useHosts.getState().setActiveSession(null);
  if (view === "terminals") useWorkspaceState.getState().focusWorkspace(null);
  useView.getState().setView(view);
}

export function openWorkspace(id: string): void {
  useHosts.getState().setActiveSession(null);
  useWorkspaceState.getState().focusWorkspace(id);
  useView.getState().setView("terminals");
}

export function openModal(group?: string): void {
  useShellFlags.getState().set({ newWorkspace: group ? { group } : {} });
}

export function closeWorkspaceTab(id: string): void {
  const st = useWorkspaceState.getState();
  const ws = st.workspaces.find((w) => w.id === id);
  const { killed, kept } = st.closeWorkspaceSessions(id, "idle");
  const tabs = useOpenTabs.getState();
  tabs.close(id);
  if (useWorkspaceState.getState().focusedWorkspaceId === id) {
    const rest = useOpenTabs.getState().ids;
    const next = rest[rest.length - 1] ?? null;
    useWorkspaceState.getState().focusWorkspace(next);
  }
  if (kept > 0) {
    const closed = killed > 0 ? ` ${killed === 1 ? "1 idle shell was closed." : `${killed} idle shells were closed.`}` : "";
    toast.info(
      `${kept} ${kept === 1 ? "session" : "sessions"} still running`,
      platformText(`${ws?.name ?? "The workspace"} is closed but kept alive in the background — reopen the tab to return to it, or use “Stop all sessions” to end it.${closed}`),
    );
  }
}
