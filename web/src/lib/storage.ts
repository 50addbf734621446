// Local-storage access of the page, the one way every store reads and writes it. Every read falls
// back on damage. A write that fails — the storage throws, or the disk under it has no room, which
// the web view never reports and only a restart would show — is kept and tried again until it
// lands, and the user is told once per kind of store while it hasn't.

export function readRaw(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function readJson(key: string): unknown {
  const raw = readRaw(key);
  if (raw == null) return undefined;
  try {
    return JSON.parse(raw);
  } catch {
    return undefined;
  }
}

/** What watches the page's writes from above: the back end's word on the disk, and the notices. */
export interface StorageWatch {
  /** Whether the disk under the storage has room for this many bytes now. */
  room(bytes: number): Promise<boolean>;
  /** Tells the user that a kind of store ("Settings") couldn't be saved; answers how to take it back. */
  tell(kind: string): () => void;
}

/** How the notices name a store's kind; keys not named here are "Page data". */
const kinds = new Map<string, string>();
export const OTHER_KIND = "Page data";

/** Names the kind of the store kept under `key`, for the notices; answers the key. */
export function storeKey(key: string, kind: string): string {
  kinds.set(key, kind);
  return key;
}

const kindOf = (key: string) => kinds.get(key) ?? OTHER_KIND;

/** Whether the page found none of its own keys as it loaded (read before any store writes). */
function noKeysNow(): boolean {
  try {
    const storage = window.localStorage;
    for (let i = 0; i < storage.length; i++) if (storage.key(i)?.startsWith("caldrow.")) return false;
    return true;
  } catch {
    return true;
  }
}
const emptyAtLoad = noKeysNow();

export function storageEmptyAtLoad(): boolean {
  return emptyAtLoad;
}

export const RETRY_MS = 5000;
const CHECK_MS = 300;

let watch: StorageWatch | null = null;
/** Writes are held back for the rest of the page's life: see holdWrites. */
let held = false;
/** Key → the newest value not known to be on disk. */
const unsaved = new Map<string, string>();
/** Written since the last look at the disk. */
const unchecked = new Map<string, string>();
/** Kind → how to take its notice back. */
const told = new Map<string, () => void>();
let checkTimer: ReturnType<typeof setTimeout> | null = null;
let retryTimer: ReturnType<typeof setTimeout> | null = null;

// The storage keeps its text as UTF-16.
const bytesOf = (entries: Iterable<[string, string]>) => {
  let n = 0;
  for (const [k, v] of entries) n += 2 * (k.length + v.length);
  return n;
};

async function hasRoom(bytes: number): Promise<boolean> {
  if (!watch) return true;
  try {
    return await watch.room(bytes);
  } catch {
    // No word from the back end is no alarm.
    return true;
  }
}

function tellAbout(key: string): void {
  const kind = kindOf(key);
  if (watch && !told.has(kind)) told.set(kind, watch.tell(kind));
}

function lost(key: string, value: string): void {
  unsaved.set(key, value);
  tellAbout(key);
  retryTimer ??= setTimeout(retry, RETRY_MS);
}

function landed(key: string): void {
  if (!unsaved.delete(key)) return;
  const kind = kindOf(key);
  if ([...unsaved.keys()].some((k) => kindOf(k) === kind)) return;
  told.get(kind)?.();
  told.delete(kind);
}

async function check(): Promise<void> {
  checkTimer = null;
  const batch = [...unchecked];
  unchecked.clear();
  if (await hasRoom(bytesOf(batch))) {
    // Only the newest value of a key lands it; an older one checked late says nothing of it.
    for (const [key, value] of batch) if (!unchecked.has(key) && (unsaved.get(key) ?? value) === value) landed(key);
  } else {
    for (const [key, value] of batch) lost(key, value);
  }
}

async function retry(): Promise<void> {
  retryTimer = null;
  if (unsaved.size === 0) return;
  if (await hasRoom(bytesOf(unsaved))) {
    for (const [key, value] of [...unsaved]) {
      try {
        // The storage writes a value it already holds only once it changed: it goes and comes back.
        if (window.localStorage.getItem(key) === value) window.localStorage.removeItem(key);
        window.localStorage.setItem(key, value);
        landed(key);
      } catch {
        // Still no room: the next round tries again.
      }
    }
  }
  if (unsaved.size > 0) retryTimer = setTimeout(retry, RETRY_MS);
}

/** Installs what watches the writes (null removes it); failures seen before are told now. */
export function installStorageWatch(next: StorageWatch | null): void {
  watch = next;
  if (!next) return;
  for (const key of unsaved.keys()) tellAbout(key);
}

/**
 * From now on nothing is written: the storage read empty on a full disk while the user's data is
 * elsewhere on it, so what this page would write are defaults that must never land on the user's
 * own values once there is room again. A restart reads the storage afresh.
 */
export function holdWrites(): void {
  held = true;
  for (const takeBack of told.values()) takeBack();
  resetOwed();
}

export function writeRaw(key: string, value: string): void {
  if (held) return;
  try {
    window.localStorage.setItem(key, value);
  } catch {
    lost(key, value);
    return;
  }
  if (unsaved.has(key)) unsaved.set(key, value);
  if (!watch) {
    landed(key);
    return;
  }
  unchecked.set(key, value);
  checkTimer ??= setTimeout(() => void check(), CHECK_MS);
}

export function writeJson(key: string, value: unknown): void {
  writeRaw(key, JSON.stringify(value));
}

/** Removes a key, and with it any write of it still owed. */
export function removeKey(key: string): void {
  if (held) return;
  unchecked.delete(key);
  landed(key);
  try {
    window.localStorage.removeItem(key);
  } catch {
    // Storage blocked: nothing to remove.
  }
}

function resetOwed(): void {
  if (checkTimer) clearTimeout(checkTimer);
  if (retryTimer) clearTimeout(retryTimer);
  checkTimer = retryTimer = null;
  unsaved.clear();
  unchecked.clear();
  told.clear();
}

/** Forgets every write still owed, every notice, the watch and a hold (tests). */
export function resetStorageWatch(): void {
  resetOwed();
  watch = null;
  held = false;
}

export function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === "object" && v !== null && !Array.isArray(v);
}

export function stringArray(v: unknown): string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : [];
}
