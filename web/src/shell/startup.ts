// Start-up work of the application shell, run once when it mounts; the returned function stops it.
import { commands } from "../ipc/commands";
import { keepGrids } from "../terminal/scrollbackGrid";
import { listen } from "../ipc/bridge";
import { startHosts } from "../hosts/startHosts";
import { activeConnection } from "./bodyView";
import { startChatEngine } from "../chat/engine";
import { installChatViews } from "../chat/views/ops";
import { setHomeDir } from "../lib/paths";
import { setNotificationHome } from "../notify/texts";
import { checkForUpdates } from "../updates/updateFlow";
import { dropPaths } from "../terminal/drops";
import { announceNewVersion } from "../whatsnew/announce";
import { heldAsideSessions, storedSessionIds, useWorkspaceState } from "../state/workspaceState";
import { selectView } from "../state/navigation";
import { showStoreLoadIssues } from "../state/loadIssues";
import { startStorageNotices } from "./storageNotices";
import { startDataFolderNotice } from "./dataFolderNotice";
import { showRestartNotice } from "./restartNotice";

// Read before the store writes anything: every session the earlier page left behind.
const leftBehind = storedSessionIds();

/**
 * After a reload the back end still runs the earlier page's sessions. Those this page shows restart
 * in their views (which replace a leftover of the same id; after a crash they take it over as it
 * runs); the rest — not restored, one-shot, held
 * aside or gone with their workspace — are ended here when they are still alive, so no shell runs on
 * unseen. The liveness probe keeps the saved scrollback of sessions that already ended.
 */
export async function endUnshownSessions(shown: Set<string>, candidates: string[] = leftBehind): Promise<void> {
  for (const id of candidates) {
    if (shown.has(id)) continue;
    try {
      await commands.ptyResize(id, 80, 24);
    } catch {
      continue;
    }
    await commands.ptyKill(id).catch(() => undefined);
  }
}

export function startShell(): () => void {
  const stops: (() => void)[] = [];
  let stopped = false;
  const st = useWorkspaceState.getState;
  stops.push(startStorageNotices());
  showRestartNotice();

  const homeKnown = commands
    .fsResolveDir("~")
    .then((home) => {
      setHomeDir(home);
      setNotificationHome(home);
    })
    .catch(() => undefined);

  void st()
    .refresh()
    .then(() => {
      if (stopped) return;
      // After the workspaces' own notice, so a damaged data folder reads in one order.
      void showStoreLoadIssues();
      const s = st();
      const shown = new Set(s.sessions.map((x) => x.id));
      void endUnshownSessions(shown);
      if (!s.loadIssue) {
        const alive = [...s.sessions, ...heldAsideSessions()].map((x) => x.id);
        commands.scrollbackPrune(alive).catch(() => undefined);
        keepGrids(alive);
      }
    });

  const safeListen = (event: string, cb: () => void) => {
    try {
      stops.push(listen(event, cb));
    } catch {
      // A failed registration does not stop the rest of the start-up.
    }
  };
  safeListen("workspaces-changed", () => void st().refresh());
  // The window menu's Preferences.
  safeListen("open-settings", () => selectView("settings"));
  try {
    stops.push(startDataFolderNotice(homeKnown));
  } catch {
    // Without the event, the refused saves still say why, each in its own words.
  }
  try {
    stops.push(listen<{ paths?: string[] }>("drag-drop", (p) => void dropPaths(Array.isArray(p?.paths) ? p.paths : [])));
  } catch {
    // Without the event, drops do nothing.
  }

  // The greeting after an update, then a quiet look for a newer version.
  const timers = [setTimeout(() => void announceNewVersion(), 1500), setTimeout(() => void checkForUpdates({ silent: true }), 4000)];
  stops.push(() => timers.forEach(clearTimeout));
  stops.push(startHosts(activeConnection));
  stops.push(startChatEngine());
  stops.push(installChatViews());

  const onFocus = () => void st().checkFolders();
  window.addEventListener("focus", onFocus);
  stops.push(() => window.removeEventListener("focus", onFocus));

  return () => {
    stopped = true;
    for (const s of stops) s();
  };
}
