// Host sync on this computer: whether it is on, and how many hosts sync or stay here.
import { create } from "zustand";
import { commands, type HostSyncStatus } from "../ipc/commands";
import { requestSync } from "../state/syncRuns";

interface HostSyncState extends HostSyncStatus {
  loaded: boolean;
  busy: boolean;
  load(): Promise<void>;
  setEnabled(on: boolean): Promise<void>;
}

function isStatus(value: unknown): value is HostSyncStatus {
  return typeof value === "object" && value !== null && typeof (value as HostSyncStatus).enabled === "boolean";
}

export const useHostSync = create<HostSyncState>()((set, get) => ({
  enabled: true,
  synced: 0,
  local: 0,
  loaded: false,
  busy: false,
  async load() {
    try {
      const status = await commands.hostSyncStatus();
      if (isStatus(status)) set({ enabled: status.enabled, synced: status.synced, local: status.local, loaded: true });
    } catch {
      // The switch keeps what it shows.
    }
  },
  async setEnabled(on) {
    if (get().busy) return;
    set({ busy: true, enabled: on });
    try {
      const status = await commands.hostSyncSet(on);
      if (isStatus(status)) set({ enabled: status.enabled, synced: status.synced, local: status.local, loaded: true });
      void requestSync();
    } catch (error) {
      set({ enabled: !on });
      throw error;
    } finally {
      set({ busy: false });
    }
  },
}));
