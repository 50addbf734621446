// The page's single listener of terminal output: decodes each chunk, hands it to the session's one
// consumer, lets observers see every chunk (as bytes, and as text decoded where they read it),
// tells waiters of a session's end, and returns the back end's flow-control credit in batches once
// the consumer has processed the bytes.
import { listen, type Unlisten } from "../ipc/bridge";
import { commands } from "../ipc/commands";
import { OutputChunk } from "./outputChunk";

// The back end's reader sends up to one read of this size at a time, pauses once more than the
// pause mark is unacknowledged and resumes at the resume mark or below.
export const READ_SIZE = 64 * 1024;
export const PAUSE_MARK = 1024 * 1024;
export const RESUME_MARK = 768 * 1024;
// Credit goes back in steps this large: every acknowledgement is a message to the back end and an
// answer back, each waking both processes, and a fast program's output cost four of them per
// quarter megabyte with smaller steps. It is the least that wakes a paused reader at once (the
// pause mark and the read that crossed it, down to the resume mark), so the emulator still has
// the resume mark's worth to parse while the reader's next reads cross the bridge. What the page
// is sent unacknowledged stays bounded by the pause mark and one read all the same.
export const ACK_BATCH = PAUSE_MARK + READ_SIZE - RESUME_MARK;

export type DataHandler = (bytes: Uint8Array, done: () => void) => void;
export type ExitHandler = () => void;
export type ExitListener = (code: number | null) => void;
/** `output` reads the chunk as part of the session's output stream: a character split between
 *  chunks comes whole with the chunk that completes it. */
export type OutputTap = (id: string, bytes: Uint8Array, output: OutputChunk) => void;
export type ExitTap = (id: string, code: number | null) => void;

export interface Registration {
  ready: Promise<void>;
  off: () => void;
}

const dataHandlers = new Map<string, DataHandler>();
const exitHandlers = new Map<string, ExitHandler>();
const exitListeners = new Map<string, Set<ExitListener>>();
const taps = new Set<OutputTap>();
const exitTaps = new Set<ExitTap>();
const pending = new Map<string, number>();
// Per session, the start of a character that its last chunk ended in the middle of.
const tapCarries = new Map<string, Uint8Array>();
let dataSub: Promise<Unlisten> | null = null;
let exitSub: Promise<Unlisten> | null = null;

// The engine's own decoder where it has one: several times faster than a loop over atob's text,
// and decoding is a good share of the page's work for a terminal that prints fast.
const nativeFromBase64 = (Uint8Array as unknown as { fromBase64?: (data: string) => Uint8Array }).fromBase64;

export function decodeBase64(data: string): Uint8Array {
  if (nativeFromBase64) {
    try {
      return nativeFromBase64.call(Uint8Array, data);
    } catch {
      // Text the native decoder refuses goes through atob below, which decides as before.
    }
  }
  const text = atob(data);
  const out = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) out[i] = text.charCodeAt(i);
  return out;
}

function acknowledge(id: string, n: number): void {
  const total = (pending.get(id) ?? 0) + n;
  if (total < ACK_BATCH) {
    pending.set(id, total);
    return;
  }
  pending.delete(id);
  commands.ptyAck(id, total).catch(() => undefined);
}

function showTaps(id: string, bytes: Uint8Array): void {
  if (taps.size === 0) return;
  const { chunk, carry } = OutputChunk.after(tapCarries.get(id), bytes);
  if (carry) tapCarries.set(id, carry);
  else tapCarries.delete(id);
  for (const tap of taps) tap(id, bytes, chunk);
}

function onData(payload: { id: string; data: string }): void {
  const { id } = payload;
  const bytes = decodeBase64(payload.data ?? "");
  const handler = dataHandlers.get(id);
  if (handler) {
    let counted = false;
    const done = () => {
      if (counted) return;
      counted = true;
      acknowledge(id, bytes.length);
    };
    try {
      handler(bytes, done);
    } catch (error) {
      done();
      throw error;
    } finally {
      showTaps(id, bytes);
    }
    return;
  }
  acknowledge(id, bytes.length);
  showTaps(id, bytes);
}

function onExit(payload: { id: string; code?: number | null }): void {
  const { id } = payload;
  pending.delete(id);
  tapCarries.delete(id);
  exitHandlers.get(id)?.();
  const set = exitListeners.get(id);
  const code = typeof payload.code === "number" ? payload.code : null;
  if (set) for (const l of [...set]) l(code);
  for (const tap of exitTaps) tap(id, code);
}

function subscribe(event: string, handler: (p: never) => void): Promise<Unlisten> {
  return new Promise<Unlisten>((resolve, reject) => {
    try {
      resolve(listen(event, handler as (p: unknown) => void));
    } catch (error) {
      reject(error);
    }
  });
}

function ensureSubscribed(): Promise<void> {
  if (!dataSub) {
    dataSub = subscribe("pty-data", onData as (p: never) => void);
    dataSub.catch((error) => {
      console.error("ptyBus: listen(pty-data) failed:", error);
      dataSub = null;
    });
  }
  if (!exitSub) {
    exitSub = subscribe("pty-exit", onExit as (p: never) => void);
    exitSub.catch((error) => {
      console.error("ptyBus: listen(pty-exit) failed:", error);
      exitSub = null;
    });
  }
  return Promise.all([dataSub, exitSub]).then(() => undefined);
}

export function registerDataHandler(id: string, handler: DataHandler): Registration {
  const ready = ensureSubscribed();
  dataHandlers.set(id, handler);
  return {
    ready,
    off: () => {
      if (dataHandlers.get(id) === handler) dataHandlers.delete(id);
    },
  };
}

export function registerExitHandler(id: string, handler: ExitHandler): Registration {
  const ready = ensureSubscribed();
  exitHandlers.set(id, handler);
  return {
    ready,
    off: () => {
      if (exitHandlers.get(id) === handler) exitHandlers.delete(id);
    },
  };
}

export function addExitListener(id: string, listener: ExitListener): () => void {
  void ensureSubscribed().catch(() => undefined);
  let set = exitListeners.get(id);
  if (!set) exitListeners.set(id, (set = new Set()));
  set.add(listener);
  return () => {
    const s = exitListeners.get(id);
    if (!s) return;
    s.delete(listener);
    if (s.size === 0) exitListeners.delete(id);
  };
}

export function addOutputTap(tap: OutputTap): Registration {
  const ready = ensureSubscribed();
  taps.add(tap);
  return { ready, off: () => void taps.delete(tap) };
}

/** Observes the end of every session. */
export function addExitTap(tap: ExitTap): Registration {
  const ready = ensureSubscribed();
  exitTaps.add(tap);
  return { ready, off: () => void exitTaps.delete(tap) };
}

/** How many sessions the bus still keeps something for: handlers, waiters, credit, carried bytes
 *  (tests only). */
export function ptyBusSessionsHeld(): number {
  return new Set([...dataHandlers.keys(), ...exitHandlers.keys(), ...exitListeners.keys(), ...pending.keys(), ...tapCarries.keys()]).size;
}

/** Forgets every registration and subscription (tests only). */
export function resetPtyBusForTests(): void {
  dataHandlers.clear();
  exitHandlers.clear();
  exitListeners.clear();
  taps.clear();
  exitTaps.clear();
  pending.clear();
  tapCarries.clear();
  dataSub = null;
  exitSub = null;
}
