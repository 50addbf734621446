// Whether a host goes to the user's other machines.
import { useHostSync } from "../sync/hostSyncStore";

/** A host goes to the other machines when it isn't kept local and host sync is on. */
export const hostSyncs = (host: { syncLocal: boolean }) => !host.syncLocal && useHostSync.getState().enabled;
