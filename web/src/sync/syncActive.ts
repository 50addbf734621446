// Whether sync exists on this computer at all: it needs an account service and a signed-in user.
// Without them nothing of sync shows and nothing counts as syncing.
import { useAccount } from "../account/accountStore";

type AccountView = { booted: boolean; available: boolean; user: unknown };

const active = (s: AccountView) => s.booted && s.available && !!s.user;

export const syncActive = (): boolean => active(useAccount.getState());

export const useSyncActive = (): boolean => useAccount(active);
