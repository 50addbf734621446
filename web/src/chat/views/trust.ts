// The folder trust prompt: before Claude starts in a folder, its settings files are scanned, and the user
// is asked once per workspace and folder to trust what can run commands, and again whenever it changes.
// What they trusted is kept in trustStore, below the views.
import { request } from "../../common/confirm";
import { lastSegment } from "../../lib/paths";
import type { FolderCheck } from "../chatCommands";
import { findingLabel, isTrusted, storeTrust, trustedEntry, type FolderFinding } from "../trustStore";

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
