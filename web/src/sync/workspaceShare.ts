// Sharing one workspace with the user's other computers, from the menus that offer it, and
// pointing a synced workspace at its folder on this computer.
import { toast } from "../common/toasts";
import type { MenuEntry } from "../common/menuModel";
import { invoke } from "../ipc/bridge";
import type { WorkspaceView } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { platformText } from "../lib/keymap";
import { useWorkspaceState } from "../state/workspaceState";

export async function setWorkspaceShared(w: WorkspaceView, shared: boolean) {
  try {
    await useWorkspaceState.getState().setShared(w.id, shared);
  } catch (error) {
    toast.error(shared ? `Couldn't share "${w.name}"` : `Couldn't stop syncing "${w.name}"`, errorText(error));
  }
}

/** The menu's sync switch of a workspace: only where an account service exists; signed out, it says why. */
export function syncMenuEntry(w: WorkspaceView, accountAvailable: boolean, signedIn: boolean): MenuEntry {
  return (
    accountAvailable && {
      label: signedIn ? platformText("Sync to my other Macs") : "Sign in to sync",
      checkbox: true,
      checked: !!w.syncShared,
      disabled: !signedIn,
      run: () => void setWorkspaceShared(w, !w.syncShared),
    }
  );
}

/** Asks where the workspace's folder is on this computer and points it there; answers whether it did. */
export async function chooseWorkspaceFolder(w: Pick<WorkspaceView, "id" | "name">): Promise<boolean> {
  let path: string | undefined;
  try {
    const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: platformText(`Where is "${w.name}" on this Mac?`) },
    });
    path = (Array.isArray(picked) ? picked[0] : picked) ?? undefined;
  } catch {
    return false;
  }
  if (!path) return false;
  try {
    await useWorkspaceState.getState().setFolder(w.id, path);
    return true;
  } catch (error) {
    toast.error(`Couldn't set the folder for "${w.name}"`, errorText(error));
    return false;
  }
}
