// What the board needs of the sync engine's page side: asking for a sync run now or after a quiet
// spell, and whether the live stream is connected. The sync controls replace these with their own
// through setSyncHooks; until then a run is asked of the back end directly while signed in.
import { create } from "zustand";
import { invoke } from "../ipc/bridge";
import { useAccount } from "../account/accountStore";

export const SYNC_SOON_MS = 1_500;

export interface SyncHooks {
  requestSync(): Promise<void>;
  requestSyncSoon(): void;
}

let timer: ReturnType<typeof setTimeout> | null = null;

const direct: SyncHooks = {
  async requestSync() {
    if (!useAccount.getState().user) return;
    await invoke("sync_now").catch(() => undefined);
  },
  requestSyncSoon() {
    if (timer) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      void hooks.requestSync();
    }, SYNC_SOON_MS);
  },
};

let hooks: SyncHooks = direct;

export function setSyncHooks(next: SyncHooks | null): void {
  hooks = next ?? direct;
}

export const requestSync = () => hooks.requestSync();
export const requestSyncSoon = () => hooks.requestSyncSoon();

/** Whether the live sync stream is connected (the sync controls keep it current). */
export const useSyncLive = create<{ live: boolean }>()(() => ({ live: false }));
