// The folders a user trusted, per workspace: for each, the hashes of the settings findings they
// approved and how each read. Kept in the page's storage, below the views that ask.
import { isRecord, readJson, removeKey, writeJson } from "../lib/storage";
import { tildify } from "../lib/paths";
import type { FolderCheck } from "./chatCommands";

export type FolderFinding = FolderCheck["findings"][number];

export const TRUST_KEY = "caldrow.trustedFolders.v2";
const OLD_TRUST_KEY = "caldrow.trustedFolders.v1";

type Store = Record<string, Record<string, Record<string, string>>>;

function readStore(): Store {
  const raw = readJson(TRUST_KEY);
  const out: Store = {};
  if (!isRecord(raw)) return out;
  for (const [ws, folders] of Object.entries(raw)) {
    if (!isRecord(folders)) continue;
    for (const [folder, entry] of Object.entries(folders)) {
      if (!isRecord(entry) || !Object.values(entry).every((v) => typeof v === "string")) continue;
      (out[ws] ??= {})[folder] = entry as Record<string, string>;
    }
  }
  return out;
}

function writeStore(store: Store): void {
  writeJson(TRUST_KEY, store);
  removeKey(OLD_TRUST_KEY);
}

export function trustedEntry(workspaceId: string, folder: string): Record<string, string> | null {
  return readStore()[workspaceId]?.[folder] ?? null;
}

export const findingLabel = (f: FolderFinding): string => `${tildify(f.file)}: ${f.what}`;

export function storeTrust(workspaceId: string, folder: string, findings: readonly FolderFinding[]): void {
  const store = readStore();
  const entry: Record<string, string> = {};
  for (const f of findings) if (f.hash) entry[f.hash] = findingLabel(f);
  (store[workspaceId] ??= {})[folder] = entry;
  writeStore(store);
}

/** A worktree made from a folder holds the same files, so it starts with that folder's trust. */
export function copyTrust(workspaceId: string, from: string, to: string): void {
  const store = readStore();
  const entry = store[workspaceId]?.[from];
  if (!entry) return;
  store[workspaceId][to] = { ...entry };
  writeStore(store);
}

export function forgetTrust(workspaceId: string, folder: string): void {
  const store = readStore();
  if (!store[workspaceId]?.[folder]) return;
  delete store[workspaceId][folder];
  writeStore(store);
}

/** Whether the stored entry covers every finding; a hashless finding is never covered. */
export function isTrusted(entry: Record<string, string> | null, findings: readonly FolderFinding[]): boolean {
  if (findings.length === 0) return true;
  return !!entry && findings.every((f) => !!f.hash && f.hash in entry);
}
