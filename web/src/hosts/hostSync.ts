// Whether a host goes to the user's other machines.
import { useHostSync } from "../sync/hostSyncStore";
import { syncActive } from "../sync/syncActive";

/** A host goes to the other machines when it isn't kept local, sync exists here and host sync is on. */
export const hostSyncs = (host: { syncLocal: boolean }) => !host.syncLocal && syncActive() && useHostSync.getState().enabled;
