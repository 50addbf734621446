// The folder trust gate: before Claude starts in a folder, its settings files are scanned, and the user
// is asked once per workspace and folder to trust what can run commands, and again whenever it changes.
import { request } from "../../common/confirm";
import { isRecord, readJson, removeKey, writeJson } from "../../lib/storage";
import { lastSegment, tildify } from "../../lib/paths";

export const TRUST_KEY = "caldrow.trustedFolders.v2";
const OLD_TRUST_KEY = "caldrow.trustedFolders.v1";

export interface FolderFinding {
  file: string;
  what: string;
  hash?: string;
}

export interface FolderCheck {
  folder: string | null;
  findings: FolderFinding[];
  mcpServers: string[];
}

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

export interface TrustPromptText {
  title: string;
  message: string;
  items: string[];
}

export function trustPromptText(folderKey: string, findings: readonly FolderFinding[], entry: Record<string, string> | null): TrustPromptText {
  const name = lastSegment(folderKey) || folderKey;
  const labels = new Set(Object.values(entry ?? {}));
  const items = findings.map((f) => {
    const label = findingLabel(f);
    if (!entry) return label;
    if (f.hash && f.hash in entry) return label;
    return labels.has(label) ? `${label} — changed since you trusted it` : `${label} — new`;
  });
  const message = entry
    ? `This folder's Claude settings changed since you trusted it (marked below) — they can run commands on this computer. Starting Claude in “${name}” applies what's listed; Claude Code doesn't ask this itself in the chat. Only trust settings you know.`
    : `This folder's Claude settings can run commands on this computer — trust it? Starting Claude in “${name}” applies what's listed below; Claude Code doesn't ask this itself in the chat. Only trust a folder whose settings you know.`;
  return { title: "Trust this folder's Claude settings?", message, items };
}

const openPrompts = new Map<string, Promise<boolean>>();

/**
 * The user's answer for a folder check with findings: yes at once when the stored entry covers every
 * finding, else the trust prompt (one per workspace and folder), whose confirmation is stored.
 */
export function trustPrompt(workspaceId: string | null, check: FolderCheck, chatFolder: string | null = null): Promise<boolean> {
  const findings = Array.isArray(check.findings) ? check.findings : [];
  const ws = workspaceId ?? "";
  const key = check.folder ?? chatFolder ?? "";
  const entry = trustedEntry(ws, key);
  if (isTrusted(entry, findings)) return Promise.resolve(true);
  const shared = `${ws}\0${key}`;
  let prompt = openPrompts.get(shared);
  if (!prompt) {
    const text = trustPromptText(key, findings, entry);
    prompt = request({ ...text, confirmLabel: "Trust and start", cancelLabel: "Don't start", danger: true }).then((ok) => {
      openPrompts.delete(shared);
      if (ok) storeTrust(ws, key, findings);
      return ok;
    });
    openPrompts.set(shared, prompt);
  }
  return prompt;
}
