// Whether hosts sync to the user's other machines, and the request for a sync pass after a change.
import { create } from "zustand";
import { invoke } from "../ipc/bridge";
import { syncSoon } from "../workspace/workspaceState";

export const syncTrigger = syncSoon;

export const useHostSyncState = create<{ enabled: boolean; load(): Promise<void> }>()((set) => ({
  enabled: true,
  async load() {
    try {
      const status = await invoke<{ enabled?: boolean } | boolean>("host_sync_status");
      set({ enabled: typeof status === "boolean" ? status : status?.enabled !== false });
    } catch {
      // Unknown: keep what we had.
    }
  },
}));

/** A host goes to the other machines when it isn't kept local and host sync is on. */
export const hostSyncs = (host: { syncLocal: boolean }) => !host.syncLocal && useHostSyncState.getState().enabled;
