// The board's footer buttons for where it travels: to the user's account (sync) and through the
// project's git repository.
import { useRef } from "react";
import { request as confirm } from "../common/confirm";
import { toast } from "../common/toasts";
import { errorText } from "../ipc/errors";
import { platformText } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { useAccount } from "../account/accountStore";
import type { WorkspaceView } from "../ipc/commands";
import { setBoardShared, teamBoardOf, useTasks } from "./tasksStore";
import { boardSyncBadge, SERVER_UPDATE_TEXT, setBoardSync, useTaskSync } from "./taskSyncStore";
import { useLiveSync } from "../state/syncRuns";

function useBadge(workspace: WorkspaceView, root: string | null) {
  const signedIn = useAccount((s) => !!s.user);
  const sharing = useTasks((s) => (root ? s.sharing[root] : undefined));
  const sync = useTaskSync();
  const badge = boardSyncBadge(sync, { signedIn, workspaceId: workspace.id, workspaceShared: !!workspace.syncShared, root, sharedViaGit: !!sharing?.shared });
  return { badge, signedIn, sharing, needsServer: signedIn && sync.support === "unsupported" };
}

/** Runs one press at a time. */
function useOnce() {
  const busy = useRef(false);
  return async (f: () => Promise<void>) => {
    if (busy.current) return;
    busy.current = true;
    try {
      await f();
    } finally {
      busy.current = false;
    }
  };
}

export function BoardSyncButton({ workspace, root }: { workspace: WorkspaceView; root: string | null }) {
  const { badge } = useBadge(workspace, root);
  const live = useLiveSync((s) => s.live);
  const once = useOnce();
  if (badge === "hidden" || teamBoardOf(workspace)) return null;
  const on = badge !== "off";
  const press = () =>
    once(async () => {
      const ok = await confirm(
        on
          ? { title: "Don't sync this board?", message: platformText("Its tasks leave your Caldrow account and stop reaching your other Macs. The copy on each Mac stays. You can sync it again any time."), confirmLabel: "Don't sync" }
          : { title: "Sync this board to your account?", message: platformText("Its tasks go to your Caldrow account, and your other Macs see changes to them live. Task text is kept on Caldrow's servers — keep secrets out of it."), confirmLabel: "Sync it" },
      );
      if (!ok) return;
      await setBoardSync(workspace.id, !on).catch((e) => toast.error(on ? "Couldn't stop syncing" : "Couldn't sync the board", errorText(e)));
    });
  return (
    <button
      type="button"
      className="quiet-lib-btn tasks-sync"
      data-tip={platformText(on ? "Your other Macs see this board live — click to stop syncing it" : "Not in your account — click to sync it to your other Macs")}
      data-tip-more="Through your Caldrow account, not git"
      onClick={() => void press()}
    >
      {badge === "off" ? "Not synced" : badge === "syncing" ? "Syncing…" : "Synced to your account"}
      {on && live && <span className="quiet-tasks-live" data-tip={platformText("Live — changes from your other Macs show up right away")} />}
    </button>
  );
}

export function GitShareButton({ workspace, root, onReview }: { workspace: WorkspaceView; root: string | null; onReview: () => void }) {
  const { badge, sharing, needsServer } = useBadge(workspace, root);
  const once = useOnce();
  if (teamBoardOf(workspace)) return null;
  const place = root ? `${tildify(root)}/.caldrow` : "";
  if (!root || !sharing) return <span className="tasks-dim tasks-place-text">{place}</span>;
  const synced = badge === "synced" || badge === "syncing";
  if (!sharing.repo) {
    if (synced) return null;
    return (
      <span className="tasks-dim" title={`${place} — not a git repository, so the board stays on ${platformText("this Mac")}.${needsServer ? `\n${SERVER_UPDATE_TEXT}.` : ""}`} data-testid="git-share">
        {platformText("Only on this Mac")}
      </span>
    );
  }
  const share = !sharing.shared;
  const press = () =>
    once(async () => {
      const ok = await confirm(
        share
          ? {
              title: "Share this board through git?",
              message: "Its tasks go into the project — .caldrow/tasks/, one small file per task — and show up as changes to commit. Everyone who pulls sees the board and can work it, Claude included; changes merge like code.",
              confirmLabel: "Share via git",
            }
          : {
              title: "Stop sharing this board?",
              message: sharing.tracked
                ? platformText("It goes back to being only on this Mac. The task files leave the repository with your next commit; your copy stays — but teammates who pull that commit lose their copy of the board.")
                : platformText("It goes back to being only on this Mac."),
              confirmLabel: "Stop sharing",
              danger: sharing.tracked,
            },
      );
      if (!ok) return;
      try {
        const s = await setBoardShared(root, share);
        const n = s.removedFromGit;
        const body = share
          ? ".caldrow/ is ready to commit with your code; teammates see it once they pull."
          : n === 1
            ? "Commit to take its task file out of the repository — teammates who pull that commit lose their copy."
            : n > 1
              ? `Commit to take its ${n} task files out of the repository — teammates who pull that commit lose their copy.`
              : sharing.tracked
                ? "Commit to take it out of the repository."
                : undefined;
        toast.push({ kind: "success", title: share ? "Board shared — commit to send it" : platformText("Board only on this Mac"), body, duration: 8_000, action: { label: "Review changes", run: onReview } });
      } catch (e) {
        toast.error(share ? "Couldn't share the board" : "Couldn't stop sharing", errorText(e));
      }
    });
  const more = `${place}/tasks/${needsServer && share ? ` · ${SERVER_UPDATE_TEXT}` : ""}`;
  if (sharing.shared) {
    return (
      <button type="button" className="quiet-lib-btn quiet-tasks-share is-shared" data-tip="Shared through git — click to stop sharing" data-tip-more={more} data-testid="git-share" onClick={() => void press()}>
        Shared via git{sharing.tracked ? "" : " · not committed yet"}
      </button>
    );
  }
  return (
    <span className="tasks-row" data-testid="git-share">
      {!synced && <span className="tasks-dim">{platformText("Only on this Mac")}</span>}
      <button
        type="button"
        className="quiet-lib-btn quiet-tasks-share"
        data-tip={synced ? "Share it through git so your team sees it" : platformText("Only on this Mac — share it through git so your team sees it")}
        data-tip-more={more}
        onClick={() => void press()}
      >
        Share via git
      </button>
    </span>
  );
}
