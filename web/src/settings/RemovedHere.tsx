// The workspace sync row of the account settings: how many workspaces are shared, and the shared
// ones removed from this computer that can be followed again.
import { useEffect, useState } from "react";
import { commands } from "../ipc/commands";
import { toast } from "../common/toasts";
import { platformText } from "../lib/keymap";
import { errorText } from "../ipc/errors";
import { requestSync } from "../state/syncRuns";
import { useWorkspaceState } from "../state/workspaceState";

export function syncRowText(total: number, shared: number): string {
  const lead = "Only workspaces you share sync to your other Macs";
  if (total === 0) return platformText(`${lead}.`);
  if (shared === 0) {
    const rest = "Turn on “Sync to my other Macs” in a workspace's settings.";
    return platformText(total === 1 ? `${lead} — yours isn't shared yet. ${rest}` : `${lead} — none of your ${total} is shared yet. ${rest}`);
  }
  return platformText(`${lead} — ${shared} of ${total} shared.`);
}

export function useWorkspaceSyncLine(): string {
  const workspaces = useWorkspaceState((s) => s.workspaces);
  return syncRowText(workspaces.length, workspaces.filter((w) => w.syncShared).length);
}

// The shared workspaces removed from this computer, each with "Follow again"; nothing when none.
export function RemovedHereList() {
  const [removed, setRemoved] = useState<{ id: string; name: string }[]>([]);
  useEffect(() => {
    commands
      .workspaceRemovedHere()
      .then((list) => setRemoved(Array.isArray(list) ? list : []))
      .catch(() => setRemoved([]));
  }, []);
  const [following, setFollowing] = useState<string | null>(null);
  const follow = async (e: { id: string; name: string }) => {
    setFollowing(e.id);
    try {
      await commands.workspaceFollowAgain(e.id);
      void requestSync();
      setRemoved((r) => r.filter((x) => x.id !== e.id));
      toast.success(`Following "${e.name}" again`, platformText("It's back on this Mac after the next sync, if it's still shared."));
    } catch (error) {
      toast.error(`Couldn't follow "${e.name}" again`, errorText(error));
    } finally {
      setFollowing(null);
    }
  };
  if (removed.length === 0) return null;
  return (
    <div className="ws-sync-row" data-testid="workspace-removed-here">
      <span className="field-label">{platformText("Removed from this Mac — your other Macs still have them")}</span>
      {removed.map((e) => (
        <div key={e.id} className="ws-row">
          <span>{e.name}</span>
          <button className="quiet-lib-btn" disabled={following === e.id} onClick={() => void follow(e)}>
            Follow again
          </button>
        </div>
      ))}
    </div>
  );
}
