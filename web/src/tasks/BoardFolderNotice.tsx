// Shown on a board whose synced tasks can't come in: the workspace's folder isn't on this computer,
// and nothing is written to a folder this computer doesn't have. Choosing the folder lets them in.
import { useState } from "react";
import type { WorkspaceView } from "../ipc/commands";
import { platformText } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { chooseWorkspaceFolder } from "../sync/workspaceShare";
import { requestSync } from "../state/syncRuns";
import { useTaskSync } from "./taskSyncStore";

export function useNeedsFolder(workspaceId: string | null): boolean {
  return useTaskSync((s) => !!workspaceId && s.needsFolder.includes(workspaceId));
}

export function BoardFolderNotice({ workspace, root }: { workspace: WorkspaceView; root: string | null }) {
  const [busy, setBusy] = useState(false);
  const choose = async () => {
    setBusy(true);
    try {
      if (await chooseWorkspaceFolder(workspace)) await requestSync();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="tasks-folder" role="note" data-testid="board-needs-folder">
      <h3>{platformText("Its tasks are waiting for the project's folder on this Mac")}</h3>
      <p>
        {root ? `${tildify(root)} isn't here` : "This workspace has no folder here"}, and synced tasks only go into a folder you have. Choose where the project is, and they
        come in with the next sync.
      </p>
      <button type="button" className="quiet-lib-btn is-accent" disabled={busy} onClick={() => void choose()} data-testid="board-choose-folder">
        Choose folder…
      </button>
    </div>
  );
}
