// The agent accounts the back end reports, the operations on them, and the rules every account
// picker follows (own key, key in effect, distinct sign-ins, labels, grouping by e-mail).
import { create } from "zustand";
import { errorText } from "../ipc/errors";
import { usageCommands, type AccountEntry } from "./usageCommands";

interface AccountsState {
  accounts: AccountEntry[];
  defaults: Record<string, string>;
  loaded: boolean;
  /** Why the last listing failed, until one succeeds. */
  error: string | null;
}

export const useClaudeAccounts = create<AccountsState>()(() => ({ accounts: [], defaults: {}, loaded: false, error: null }));

let pending: Promise<void> | null = null;

export function loadAccounts(): Promise<void> {
  if (pending) return pending;
  pending = usageCommands
    .accountsList()
    .then((reply) => useClaudeAccounts.setState({ accounts: reply?.accounts ?? [], defaults: reply?.defaults ?? {}, loaded: true, error: null }))
    .catch((e) => useClaudeAccounts.setState({ error: errorText(e) }))
    .finally(() => {
      pending = null;
    });
  return pending;
}

export async function addAccount(): Promise<string> {
  const key = await usageCommands.accountAdd();
  await loadAccounts();
  return key;
}

export async function removeAccount(key: string): Promise<void> {
  await usageCommands.accountRemove(key);
  await loadAccounts();
}

export async function setDefaultAccount(workspaceId: string, key: string): Promise<void> {
  await usageCommands.accountSetDefault(workspaceId, key === ownKey(workspaceId) ? null : key);
  await loadAccounts();
}

export const ownKey = (workspaceId: string) => `ws:${workspaceId}`;
export const isExtraAccount = (key: string) => key.startsWith("acct:");

export function keyInEffect(defaults: Record<string, string>, workspaceId: string, chatAccount?: string | null): string {
  return chatAccount ?? defaults[workspaceId] ?? ownKey(workspaceId);
}

export function accountLabel(entry: AccountEntry | null | undefined): string {
  if (!entry) return "This workspace's login";
  return entry.email ?? "New account — not signed in yet";
}

export function distinctSignIns(entries: AccountEntry[], workspaceId: string): AccountEntry[] {
  const rank = (e: AccountEntry) => (isExtraAccount(e.key) ? 0 : e.workspaceId === workspaceId ? 1 : 2);
  const sorted = entries.map((e, i) => [e, i] as const).sort((a, b) => rank(a[0]) - rank(b[0]) || a[1] - b[1]);
  const seen = new Set<string>();
  const out: AccountEntry[] = [];
  for (const [e] of sorted) {
    const email = e.email?.trim().toLowerCase();
    if (email) {
      if (seen.has(email)) continue;
      seen.add(email);
      out.push(e);
    } else if (isExtraAccount(e.key)) {
      out.push(e);
    }
  }
  return out;
}

export interface AccountGroupByEmail {
  label: string;
  added: AccountEntry | null;
  workspaces: string[];
}

export function groupByEmail(entries: AccountEntry[]): AccountGroupByEmail[] {
  const byEmail = new Map<string, AccountGroupByEmail>();
  const noEmail: AccountGroupByEmail[] = [];
  for (const e of entries) {
    if (!e.email) {
      if (isExtraAccount(e.key)) noEmail.push({ label: "New account — not signed in yet", added: e, workspaces: [] });
      continue;
    }
    const key = e.email.toLowerCase();
    let g = byEmail.get(key);
    if (!g) byEmail.set(key, (g = { label: e.email, added: null, workspaces: [] }));
    if (isExtraAccount(e.key)) g.added ??= e;
    else if (e.workspaceId) g.workspaces.push(e.workspaceId);
  }
  return [...byEmail.values(), ...noEmail];
}

// Signing in happens in a chat, which the usage views don't know: the chat engine installs how.
let workspaceSignIn: (workspaceId: string) => void = () => undefined;

export function setWorkspaceSignIn(signIn: (workspaceId: string) => void): void {
  workspaceSignIn = signIn;
}

/** Starts a Claude sign-in for the workspace (in its focused Claude chat, else a new one). */
export function startWorkspaceSignIn(workspaceId: string): void {
  workspaceSignIn(workspaceId);
}
