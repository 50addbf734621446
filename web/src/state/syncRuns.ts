// When the page asks the back end for a sync run: now (at most one call in flight, one more
// afterwards however often it was asked), soon (after a quiet spell), and on a timer whose
// interval follows whether the live stream is connected.
import { create } from "zustand";
import { listen } from "../ipc/bridge";
import { commands } from "../ipc/commands";
import { toast } from "../common/toasts";

export const SOON_MS = 1500;
export const LIVE_INTERVAL_MS = 300_000;
export const IDLE_INTERVAL_MS = 30_000;

/**
 * The last run's word on a clock that is off (a record stamped far ahead of this computer's
 * clock): kept until the program restarts, since later runs may pull nothing to judge by.
 */
export const useSyncClock = create<{ notice: string | null }>()(() => ({ notice: null }));

/** Takes up the clock notice of a run's summary or of a "sync-clock" event, if it carries one. */
export function noteSyncClock(summary: unknown): void {
  const notice = (summary as { clockNotice?: unknown } | null)?.clockNotice;
  if (typeof notice !== "string" || notice === useSyncClock.getState().notice) return;
  const first = useSyncClock.getState().notice === null;
  useSyncClock.setState({ notice });
  if (first) toast.warning("A clock is off", notice);
}

/** Whether the live stream is connected and has shown a sign of life. */
export const useLiveSync = create<{ live: boolean }>()(() => ({ live: false }));

let running = false;
let again = false;
let soonTimer: ReturnType<typeof setTimeout> | null = null;

/** Asks for one run now; resolves when it (and one it triggered afterwards) has ended. Never fails. */
export async function requestSync(): Promise<void> {
  if (running) {
    again = true;
    return;
  }
  running = true;
  try {
    noteSyncClock(await commands.syncNow());
  } catch {
    // A failed run shows nothing: the next trigger tries again.
  } finally {
    running = false;
  }
  if (again) {
    again = false;
    await requestSync();
  }
}

/** Asks for a run after `wait` ms of quiet: a burst of edits costs one run. */
export function requestSyncSoon(wait = SOON_MS): void {
  if (soonTimer) clearTimeout(soonTimer);
  soonTimer = setTimeout(() => {
    soonTimer = null;
    void requestSync();
  }, wait);
}

/** Follows the live flag and reports the browser's network state; answers the undo. */
export function subscribeLiveSync(): () => void {
  let undone = false;
  let heard = false;
  commands
    .syncLiveStatus()
    .then((live) => {
      if (!undone && !heard) useLiveSync.setState({ live: live === true });
    })
    .catch(() => undefined);
  let unlisten: (() => void) | null = null;
  try {
    unlisten = listen<{ live?: unknown }>("sync-live-changed", (payload) => {
      heard = true;
      useLiveSync.setState({ live: payload?.live === true });
    });
  } catch {
    // Without events the periodic runs still keep this machine current.
  }
  const report = () => void commands.syncStreamNetwork(navigator.onLine).catch(() => undefined);
  window.addEventListener("online", report);
  window.addEventListener("offline", report);
  if (!navigator.onLine) report();
  return () => {
    undone = true;
    unlisten?.();
    window.removeEventListener("online", report);
    window.removeEventListener("offline", report);
    useLiveSync.setState({ live: false });
  };
}

/** Runs every 5 minutes while live, every 30 s otherwise; answers the stop. */
export function periodicSync(): () => void {
  let last = Date.now();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const arm = () => {
    if (timer) clearTimeout(timer);
    const interval = useLiveSync.getState().live ? LIVE_INTERVAL_MS : IDLE_INTERVAL_MS;
    timer = setTimeout(() => {
      last = Date.now();
      void requestSync();
      arm();
    }, Math.max(0, last + interval - Date.now()));
  };
  arm();
  const unwatch = useLiveSync.subscribe((s, prev) => {
    if (s.live !== prev.live) arm();
  });
  return () => {
    if (timer) clearTimeout(timer);
    unwatch();
  };
}

/** For tests: forget the module's run state. */
export function resetSyncRuns(): void {
  running = false;
  again = false;
  if (soonTimer) clearTimeout(soonTimer);
  soonTimer = null;
  useSyncClock.setState({ notice: null });
}
