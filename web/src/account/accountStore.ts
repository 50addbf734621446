// The page's view of the account: whether the start-up check is done, who is signed in, whether
// the saved session is unconfirmed (offline), the notice after an expiry, whether a name is
// asked for; and the account actions. It is the only caller of the account commands.
import { create } from "zustand";
import { commands, type AuthSessionView } from "../ipc/commands";
import { errorText, isCommandMissing } from "../ipc/errors";
import { listen } from "../ipc/bridge";
import { toast } from "../common/toasts";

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
  notice: string | null;
  askName: boolean;
  bootstrap(): Promise<void>;
  loginPassword(email: string, password: string): Promise<void>;
  requestMagic(email: string): Promise<void>;
  requestPasswordReset(email: string): Promise<void>;
  verifyMagic(email: string, code: string): Promise<void>;
  setName(first: string, last: string, heardFrom?: string): Promise<void>;
  skipName(): void;
  logout(): Promise<void>;
}

export const NO_SERVICE = "This build has no account service.";
export const RECHECK_MS = 30_000;
export const EXPIRED_NOTICE = "Your session expired — sign in again.";

const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
export const validEmail = (email: string) => EMAIL.test(email.trim());
export const validCode = (code: string) => /^[0-9]{6}$/.test(code.trim());

function take(view: AuthSessionView | null | undefined): Pick<AccountStore, "user" | "offline"> {
  const u = view?.user;
  if (!u || typeof u.email !== "string") return { user: null, offline: false };
  return {
    user: { email: u.email, name: typeof u.name === "string" ? u.name : null, method: String(u.method ?? ""), admin: !!u.admin },
    offline: !!view?.offline,
  };
}

// Steps other parts of the page add to the sign-out clean-up (board runs, agent chats, marks).
const cleanups: Array<() => unknown> = [];
export function onSignOut(step: () => unknown): () => void {
  cleanups.push(step);
  return () => {
    const i = cleanups.indexOf(step);
    if (i >= 0) cleanups.splice(i, 1);
  };
}
async function signOutCleanup(): Promise<void> {
  for (const step of [...cleanups]) {
    try {
      await step();
    } catch {
      // each step's failure is ignored
    }
  }
}

let booting: Promise<void> | null = null;
let subscribed = false;
let recheck: { timer: ReturnType<typeof setInterval>; online: () => void } | null = null;

function stopRecheck(): void {
  if (!recheck) return;
  clearInterval(recheck.timer);
  window.removeEventListener("online", recheck.online);
  recheck = null;
}

function expired(): void {
  stopRecheck();
  if (useAccount.getState().user) void signOutCleanup();
  useAccount.setState({ user: null, offline: false, notice: EXPIRED_NOTICE });
}

async function recheckOnce(): Promise<void> {
  if (!useAccount.getState().user) return stopRecheck();
  let view: AuthSessionView | null;
  try {
    view = await commands.authSession();
  } catch {
    return; // the next tick tries again
  }
  if (!useAccount.getState().user) return stopRecheck();
  if (view == null) return expired();
  const next = take(view);
  useAccount.setState(next);
  if (!next.offline) stopRecheck();
}

function startRecheck(): void {
  if (recheck) return;
  const online = () => void recheckOnce();
  recheck = { timer: setInterval(online, RECHECK_MS), online };
  window.addEventListener("online", online);
}

function subscribe(): void {
  if (subscribed) return;
  try {
    listen<{ reason?: string; view: AuthSessionView | null }>("auth-changed", (p) => {
      if (p?.reason === "expired") expired();
    });
    subscribed = true;
  } catch {
    // tried again at the next start
  }
}

export const useAccount = create<AccountStore>()((set) => ({
  booted: false,
  available: true,
  user: null,
  offline: false,
  notice: null,
  askName: false,
  bootstrap() {
    if (booting) return booting;
    booting = (async () => {
      subscribe();
      try {
        const view = await commands.authSession();
        const next = take(view);
        set({ ...next, booted: true });
        if (next.offline) {
          startRecheck();
          toast.warning("Can't reach Caldrow", "You're signed in with your saved session. Sync resumes once you're back online.");
        }
      } catch (error) {
        if (isCommandMissing(error, "auth_session") || errorText(error) === NO_SERVICE) set({ available: false, booted: true });
        else set({ user: null, offline: false, booted: true });
      }
    })();
    return booting;
  },
  async loginPassword(email, password) {
    if (!validEmail(email)) throw new Error("Enter a valid email address.");
    if ([...password].length < 6) throw new Error("Password must be at least 6 characters.");
    const view = await commands.authLogin(email.trim(), password);
    set({ ...take(view), notice: null });
  },
  async requestMagic(email) {
    if (!validEmail(email)) throw new Error("Enter a valid email address.");
    await commands.authRequestMagic(email.trim());
  },
  async requestPasswordReset(email) {
    if (!validEmail(email)) throw new Error("Enter a valid email address.");
    await commands.authRequestPasswordReset(email.trim());
  },
  async verifyMagic(email, code) {
    if (!validCode(code)) throw new Error("Enter the 6-digit code.");
    const view = await commands.authVerifyMagic(email.trim(), code.trim());
    const next = take(view);
    set({ ...next, notice: null, askName: !!next.user && !next.user.name });
  },
  async setName(first, last, heardFrom) {
    if (!first.trim()) throw new Error("Enter your first name.");
    const view = await commands.authSetName(first.trim(), last.trim(), heardFrom || undefined);
    set({ ...take(view), askName: false });
  },
  skipName() {
    set({ askName: false });
  },
  async logout() {
    stopRecheck();
    await signOutCleanup();
    try {
      await commands.authLogout();
    } catch (error) {
      // Signed out all the same; the keyring's trouble is worth telling.
      if (!isCommandMissing(error)) toast.error("Signed out", errorText(error), { duration: 10_000 });
    }
    set({ user: null, offline: false, notice: null, askName: false });
  },
}));
