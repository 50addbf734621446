// Per-session terminal state of the page, in memory only.
import { create } from "zustand";
import { onSessionForget } from "./sessionHooks";

type Flags = Record<string, true>;

function withFlag(map: Flags, id: string, on: boolean): Flags {
  if (!!map[id] === on) return map;
  const next = { ...map };
  if (on) next[id] = true;
  else delete next[id];
  return next;
}

export const useTerminalPresence = create<{ ids: Flags; pty: Flags; set(id: string, on: boolean): void; setPty(id: string, on: boolean): void }>()((set) => ({
  ids: {},
  pty: {},
  set: (id, on) => set((s) => ({ ids: withFlag(s.ids, id, on) })),
  setPty: (id, on) => set((s) => ({ pty: withFlag(s.pty, id, on) })),
}));

export interface ConnStatus {
  phase: "connecting" | "connected" | "closed";
  detail: string;
  loggedIn?: boolean;
}

interface ConnStore {
  status: Record<string, ConnStatus>;
  reconnectNonce: Record<string, number>;
  setConnecting(id: string): void;
  markConnected(id: string): void;
  /** The session shows a shell's prompt: the user is signed in. */
  markLoggedIn(id: string): void;
  setClosed(id: string, detail: string, loggedIn?: boolean): void;
  reconnect(id: string): void;
  clear(id: string): void;
}

export const useConnectionStatus = create<ConnStore>()((set, get) => ({
  status: {},
  reconnectNonce: {},
  setConnecting: (id) => set((s) => ({ status: { ...s.status, [id]: { phase: "connecting", detail: "" } } })),
  markConnected: (id) => {
    if (get().status[id]?.phase !== "connecting") return;
    set((s) => ({ status: { ...s.status, [id]: { phase: "connected", detail: "" } } }));
  },
  markLoggedIn: (id) => {
    const st = get().status[id];
    if (st?.phase !== "connected" || st.loggedIn) return;
    set((s) => ({ status: { ...s.status, [id]: { ...st, loggedIn: true } } }));
  },
  setClosed: (id, detail, loggedIn) =>
    set((s) => ({ status: { ...s.status, [id]: { phase: "closed", detail, ...(loggedIn ? { loggedIn: true } : {}) } } })),
  reconnect: (id) =>
    set((s) => ({
      status: { ...s.status, [id]: { phase: "connecting", detail: "" } },
      reconnectNonce: { ...s.reconnectNonce, [id]: (s.reconnectNonce[id] ?? 0) + 1 },
    })),
  clear: (id) =>
    set((s) => {
      const status = { ...s.status };
      const reconnectNonce = { ...s.reconnectNonce };
      delete status[id];
      delete reconnectNonce[id];
      return { status, reconnectNonce };
    }),
}));

export const useTerminalBells = create<{ lastBell: Record<string, number>; ring(id: string): void; clear(id: string): void }>()((set) => ({
  lastBell: {},
  ring: (id) => set((s) => ({ lastBell: { ...s.lastBell, [id]: Date.now() } })),
  clear: (id) =>
    set((s) => {
      const lastBell = { ...s.lastBell };
      delete lastBell[id];
      return { lastBell };
    }),
}));

interface MetaStore {
  lastExit: Record<string, { code: number | null; finishedAt: number }>;
  title: Record<string, string>;
  recordExit(id: string, code: number | null): void;
  setTitle(id: string, title: string): void;
  clear(id: string): void;
}

export const useTerminalMeta = create<MetaStore>()((set, get) => ({
  lastExit: {},
  title: {},
  recordExit: (id, code) => set((s) => ({ lastExit: { ...s.lastExit, [id]: { code, finishedAt: Date.now() } } })),
  setTitle: (id, title) => {
    const t = title.trim().slice(0, 200);
    if (get().title[id] === t) return;
    set((s) => ({ title: { ...s.title, [id]: t } }));
  },
  clear: (id) =>
    set((s) => {
      const lastExit = { ...s.lastExit };
      const title = { ...s.title };
      delete lastExit[id];
      delete title[id];
      return { lastExit, title };
    }),
}));

/** Commands that other features want run in a new session once its shell is up; the stage and
 *  the chat's drawer hand each to the session's view as its start command. */
export const useStartCommands = create<{ bySession: Record<string, string> }>()(() => ({ bySession: {} }));

function setStartCommand(id: string, command: string | null): void {
  useStartCommands.setState((s) => {
    const bySession = { ...s.bySession };
    if (command === null) delete bySession[id];
    else bySession[id] = command;
    return { bySession };
  });
}

/** Puts `command` under a session whose view hasn't started yet, for the view to run once its
 *  shell is up, and takes it away once the session's terminal exists; resolves whether it came
 *  within `timeout` ms. */
export async function startWithCommand(id: string, command: string, timeout = 20_000): Promise<boolean> {
  setStartCommand(id, command);
  try {
    return await waitForPty(id, timeout);
  } finally {
    setStartCommand(id, null);
  }
}

onSessionForget((id) => {
  if (useStartCommands.getState().bySession[id] !== undefined) setStartCommand(id, null);
  useTerminalPresence.getState().set(id, false);
  useTerminalPresence.getState().setPty(id, false);
  useTerminalBells.getState().clear(id);
  useTerminalMeta.getState().clear(id);
  useConnectionStatus.getState().clear(id);
});

/** Resolves true once the back-end session exists (400 ms after it appears), false after the time-out. */
export function waitForPty(id: string, timeout = 8000): Promise<boolean> {
  if (useTerminalPresence.getState().pty[id]) return Promise.resolve(true);
  return new Promise((resolve) => {
    let settled = false;
    const finish = (v: boolean, delay = 0) => {
      if (settled) return;
      settled = true;
      unsub();
      clearTimeout(timer);
      if (delay > 0) setTimeout(() => resolve(v), delay);
      else resolve(v);
    };
    const unsub = useTerminalPresence.subscribe((s) => {
      if (s.pty[id]) finish(true, 400);
    });
    const timer = setTimeout(() => finish(false), timeout);
  });
}
