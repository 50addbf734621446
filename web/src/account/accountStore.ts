// The facts the shell needs of the account: whether the start-up check is done, who is signed in,
// whether a name is asked for, and signing out.
import { create } from "zustand";
import { commands, type AuthSessionView } from "../ipc/commands";
import { isCommandMissing } from "../ipc/errors";
import { listen } from "../ipc/bridge";

export interface AccountUser {
  email: string;
  name: string | null;
  method: string;
  admin: boolean;
}

interface AccountStore {
  booted: boolean;
  /** False while this build has no account service: the shell then runs without signing in. */
  available: boolean;
  user: AccountUser | null;
  offline: boolean;
  askName: boolean;
  bootstrap(): Promise<void>;
  logout(): Promise<void>;
}

function take(view: AuthSessionView | null | undefined): Pick<AccountStore, "user" | "offline"> {
  const u = view?.user;
  if (!u || typeof u.email !== "string") return { user: null, offline: false };
  return {
    user: { email: u.email, name: typeof u.name === "string" ? u.name : null, method: String(u.method ?? ""), admin: !!u.admin },
    offline: !!view?.offline,
  };
}

let booting: Promise<void> | null = null;

export const useAccount = create<AccountStore>()((set) => ({
  booted: false,
  available: true,
  user: null,
  offline: false,
  askName: false,
  bootstrap() {
    if (booting) return booting;
    booting = (async () => {
      try {
        listen<{ view: AuthSessionView | null }>("auth-changed", (p) => set(take(p?.view)));
      } catch {
        // Without the event the session is still read once below.
      }
      try {
        const view = await commands.authSession();
        set({ ...take(view), booted: true });
      } catch (error) {
        if (isCommandMissing(error, "auth_session")) set({ available: false, booted: true });
        else set({ user: null, offline: false, booted: true });
      }
    })();
    return booting;
  },
  async logout() {
    await commands.authLogout().catch(() => undefined);
    set({ user: null, offline: false });
  },
}));
