// Sharing one workspace with the user's other computers, from the menus that offer it.
import { toast } from "../common/toasts";
import type { MenuEntry } from "../common/menuModel";
import type { WorkspaceView } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { platformText } from "../lib/keymap";
import { useWorkspaceState } from "../workspace/workspaceState";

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
