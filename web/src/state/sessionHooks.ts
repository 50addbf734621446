// Per-session state kept by other views registers here, so closing a session forgets it everywhere.

type Forget = (id: string) => void;
type Busy = (id: string) => boolean;

const forgetters = new Set<Forget>();
const busyChecks = new Set<Busy>();

export function onSessionForget(f: Forget): () => void {
  forgetters.add(f);
  return () => void forgetters.delete(f);
}

export function forgetSession(id: string): void {
  for (const f of forgetters) f(id);
}

/** A view reports whether a session has something running (a working chat, a running program). */
export function addBusyCheck(b: Busy): () => void {
  busyChecks.add(b);
  return () => void busyChecks.delete(b);
}

export function isSessionBusy(id: string): boolean {
  for (const b of busyChecks) if (b(id)) return true;
  return false;
}
