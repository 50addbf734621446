// The settings row "Claude accounts" (listing and removing the agent's sign-ins) and the workspace
// settings card "Claude account" (choosing a workspace's sign-in).
import { useEffect, useState } from "react";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { errorText } from "../ipc/errors";
import { useWorkspaceState } from "../state/workspaceState";
import { platformText } from "../lib/keymap";
import { Row } from "./Row";
import {
  accountLabel,
  distinctSignIns,
  groupByEmail,
  keyInEffect,
  loadAccounts,
  ownKey,
  removeAccount,
  setDefaultAccount,
  useClaudeAccounts,
} from "../usage/accountsStore";

export function removeMessage(users: number): string {
  const who = users === 0 ? "" : users === 1 ? " The workspace using it go back to their own login." : ` The ${users} workspaces using it go back to their own login.`;
  return `Claude Code signs out of it on ${platformText("this Mac")}.${who} Conversations had on it stay, and go on with another account.`;
}

export function ClaudeAccountsSection() {
  const { accounts, defaults } = useClaudeAccounts();
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const [removing, setRemoving] = useState<string | null>(null);
  useEffect(() => void loadAccounts(), []);
  const emails = new Set(accounts.filter((a) => a.email).map((a) => a.email!.toLowerCase()));
  const groups = groupByEmail(accounts);
  const names = (ids: string[]) => ids.map((id) => workspaces.find((w) => w.id === id)?.name).filter(Boolean) as string[];
  const machine = platformText("This Mac");
  const description = emails.size
    ? `${machine} is signed in to ${emails.size === 1 ? "1 Claude account" : `${emails.size} Claude accounts`}. Any chat can use any of them (··· › Claude account), and each workspace picks one in its settings.`
    : "Sign in to Claude once, in a chat — then pick the account in any workspace or chat (··· › Claude account).";

  const remove = async (key: string, label: string) => {
    const users = Object.values(defaults).filter((k) => k === key).length;
    const ok = await request({ title: `Remove ${label}?`, message: removeMessage(users), confirmLabel: "Sign out and remove", danger: true });
    if (!ok) return;
    setRemoving(key);
    try {
      await removeAccount(key);
    } catch (e) {
      toast.error("Couldn't remove the account", errorText(e));
    } finally {
      setRemoving(null);
    }
  };

  return (
    <Row id="claudeAccounts" description={description} stacked>
      {groups.length > 0 && (
        <div className="claude-accounts" data-testid="claude-accounts-section">
          <h4>Accounts</h4>
          {groups.map((g) => {
            const own = names(g.workspaces);
            return (
              <div key={g.added?.key ?? g.label} className="settings-row" data-testid="claude-account-row">
                <span>{g.label}</span>
                {own.length > 0 && (
                  <span className="settings-faint">
                    {g.added ? "Also the own login in" : "Own login in"} {own.join(", ")}
                  </span>
                )}
                {g.added && (
                  <button className="quiet-lib-btn" disabled={removing === g.added.key} onClick={() => void remove(g.added!.key, g.label)}>
                    Remove…
                  </button>
                )}
              </div>
            );
          })}
        </div>
      )}
    </Row>
  );
}

export function WorkspaceAccountCard({ workspaceId }: { workspaceId: string }) {
  const { accounts, defaults } = useClaudeAccounts();
  const [error, setError] = useState<string | null>(null);
  useEffect(() => void loadAccounts(), []);
  const inEffect = keyInEffect(defaults, workspaceId);
  const ownEntry = accounts.find((a) => a.key === ownKey(workspaceId));
  const others = distinctSignIns(accounts, workspaceId).filter((a) => a.key !== ownKey(workspaceId) && (a.email || a.key === inEffect));
  const choose = async (key: string) => {
    setError(null);
    try {
      await setDefaultAccount(workspaceId, key);
    } catch (e) {
      setError(errorText(e));
    }
  };
  const chips = [
    { key: ownKey(workspaceId), label: ownEntry?.email ? `${ownEntry.email} · own` : "Its own login", title: "This workspace's own Claude login" },
    ...others.map((a) => ({ key: a.key, label: accountLabel(a), title: undefined })),
  ];
  return (
    <div className="field" data-testid="workspace-account-card">
      <span className="field-label">Claude account</span>
      <span className="ws-hint">Who Claude signs in as here — terminals, new chats, usage. Sign in once, use it in any workspace; a chat can still pick another.</span>
      <div role="radiogroup" aria-label="Claude account" className="ws-accounts">
        {chips.map((c) => (
          <button type="button" key={c.key} role="radio" aria-checked={c.key === inEffect} title={c.title} className={`nw-mode${c.key === inEffect ? " is-on" : ""}`} onClick={() => void choose(c.key)}>
            {c.label}
          </button>
        ))}
      </div>
      {error && <span className="ws-problem">{error}</span>}
    </div>
  );
}
