// What the account pop-over of a Claude chat lists: the accounts the chat may use, where each one
// comes from, which is in use, and whether to offer making the chat's account the workspace's.
import { distinctSignIns, keyInEffect, ownKey } from "../../usage/accountsStore";
import type { AccountEntry } from "../../usage/usageCommands";

export interface AccountPopRow {
  key: string;
  title: string;
  source: string;
  inUse: boolean;
}

export interface AccountPop {
  rows: AccountPopRow[];
  /** The chat's account when it differs from the workspace's default and has an e-mail address. */
  foot: { key: string; email: string } | null;
}

export const NO_EMAIL = "New account — not signed in yet";

export function accountPop(
  accounts: readonly AccountEntry[],
  defaults: Record<string, string>,
  workspaceId: string,
  chatAccount: string | null,
  workspaceName: (id: string) => string | null,
): AccountPop {
  const inUse = keyInEffect(defaults, workspaceId, chatAccount);
  const usable = distinctSignIns([...accounts], workspaceId);
  const list = usable.some((a) => a.key === inUse) ? usable : [entryOf(accounts, inUse), ...usable];
  const source = (a: AccountEntry) => {
    if (a.key === ownKey(workspaceId)) return "This workspace's login";
    if (a.key.startsWith("ws:")) return `Signed in in ${workspaceName(a.key.slice(3)) ?? "another workspace"}`;
    return a.organization || "Added account";
  };
  const current = list.find((a) => a.key === inUse);
  const wsDefault = keyInEffect(defaults, workspaceId);
  return {
    rows: list.map((a) => ({ key: a.key, title: a.email?.trim() || NO_EMAIL, source: source(a), inUse: a.key === inUse })),
    foot: inUse !== wsDefault && current?.email?.trim() ? { key: inUse, email: current.email.trim() } : null,
  };
}

/**
 * The chat's own account after choosing `key`: none for the workspace's own login while that is the
 * workspace's default (the chat then follows the default); else the key itself, so that choosing the
 * own login of a workspace whose default is another account still signs the chat in as that login.
 */
export function chatAccountFor(key: string, defaults: Record<string, string>, workspaceId: string): string | null {
  return key === ownKey(workspaceId) && keyInEffect(defaults, workspaceId) === key ? null : key;
}

function entryOf(accounts: readonly AccountEntry[], key: string): AccountEntry {
  return accounts.find((a) => a.key === key) ?? { key, email: null, organization: null, workspaceId: key.startsWith("ws:") ? key.slice(3) : null };
}

/**
 * The accounts the sign-in card of a signed-out Claude chat offers: signed-in accounts of this
 * computer whose e-mail address is not the one of the account the chat uses, at most four.
 */
export function signInChoices(
  accounts: readonly AccountEntry[],
  defaults: Record<string, string>,
  workspaceId: string,
  chatAccount: string | null,
): { key: string; email: string }[] {
  const inUse = keyInEffect(defaults, workspaceId, chatAccount);
  const own = accounts.find((a) => a.key === inUse)?.email?.trim().toLowerCase() ?? null;
  return distinctSignIns([...accounts], workspaceId)
    .filter((a) => a.key !== inUse && !!a.email?.trim() && a.email.trim().toLowerCase() !== own)
    .slice(0, 4)
    .map((a) => ({ key: a.key, email: a.email!.trim() }));
}
