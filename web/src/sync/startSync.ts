// Start-up of the page's sync: only with an account service and a signed-in user. Follows the
// live stream, runs on a timer, keeps the host sync switch current and hears of a clock that is off.
import { listen } from "../ipc/bridge";
import { useHostSync } from "./hostSyncStore";
import { noteSyncClock, periodicSync, requestSync, subscribeLiveSync } from "../state/syncRuns";

export function startSync(): () => void {
  const stops = [subscribeLiveSync(), periodicSync()];
  void useHostSync.getState().load();
  for (const event of ["host-sync-changed", "hosts-changed"]) {
    try {
      stops.push(listen(event, () => void useHostSync.getState().load()));
    } catch {
      // A failed registration leaves the rest running.
    }
  }
  try {
    stops.push(listen("sync-clock", noteSyncClock));
  } catch {
    // The runs the page asks for bring the notice all the same.
  }
  void requestSync();
  return () => stops.forEach((stop) => stop());
}
