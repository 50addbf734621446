// The account pop-over of a Claude chat: go on with another sign-in, add one, or make the chat's
// account the workspace's.
import { useEffect, useMemo, useState, type RefObject } from "react";
import { Popover } from "../../common/Popover";
import { errorText } from "../../ipc/errors";
import { addAccount, loadAccounts, setDefaultAccount, useClaudeAccounts } from "../../usage/accountsStore";
import { useWorkspaceState } from "../../state/workspaceState";
import { accountPop, chatAccountFor, NO_EMAIL, signInChoices } from "./accountPop";
import { CHAT_POP } from "./ChatPicker";
import * as ops from "./ops";

export function AccountPopover(props: { sessionId: string; workspaceId: string; anchor: RefObject<HTMLElement | null>; open: boolean; onClose: () => void }) {
  const { sessionId, workspaceId, anchor, open, onClose } = props;
  const { accounts, defaults, loaded, error: listError } = useClaudeAccounts();
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const chatAccount = useWorkspaceState((s) => (s.sessions.find((x) => x.id === sessionId)?.chatAccount as string | undefined) ?? null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    if (!open) return;
    setError(null);
    void loadAccounts();
  }, [open]);

  const pop = accountPop(accounts, defaults, workspaceId, chatAccount, (id) => workspaces.find((w) => w.id === id)?.name ?? null);
  const run = async (work: () => Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      await work();
      onClose();
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const choose = (key: string, title: string) =>
    run(() => ops.switchAccount(sessionId, chatAccountFor(key, defaults, workspaceId), title === NO_EMAIL ? undefined : title));
  const add = () =>
    run(async () => {
      const key = await addAccount();
      await ops.switchAccount(sessionId, key);
    });
  const useHere = (key: string) =>
    run(async () => {
      await setDefaultAccount(workspaceId, key);
      // The account in effect stays the same, so the chat goes on without a restart.
      useWorkspaceState.getState().patchSession(sessionId, { chatAccount: null });
    });

  return (
    <Popover anchor={anchor} open={open} onClose={onClose} width={300} role="dialog" label="Claude account" testId="chat-account-pop" ready={loaded} {...CHAT_POP}>
      <div className="chat-pop chat-account-pop">
        <div className="chat-pop-head">
          <strong>Claude account</strong>
        </div>
        {!loaded ? (
          <p className={`chat-pop-note${listError ? " is-error" : ""}`}>{listError ? `Couldn't read the accounts: ${listError}` : "Checking…"}</p>
        ) : (
          pop.rows.map((r) => (
            <button
              key={r.key}
              type="button"
              role="menuitemradio"
              aria-checked={r.inUse}
              className={`chat-pick-row${r.inUse ? " is-checked" : ""}`}
              disabled={busy}
              data-testid="chat-account-row"
              onClick={() => (r.inUse ? onClose() : void choose(r.key, r.title))}
            >
              <span className="chat-pick-text">
                <span className="chat-pick-label">{r.title}</span>
                <span className="chat-pick-hint">{r.source}</span>
              </span>
              {r.inUse && (
                <span className="chat-pick-check" title="In use" aria-label="In use">
                  ✓
                </span>
              )}
            </button>
          ))
        )}
        <button type="button" className="chat-pick-row" disabled={busy} data-testid="chat-account-add" onClick={() => void add()}>
          <span className="chat-pick-icon">+</span>
          <span className="chat-pick-text">
            <span className="chat-pick-label">Add another account</span>
            <span className="chat-pick-hint">Sign in once — then pick it in any workspace</span>
          </span>
        </button>
        {error && <p className="chat-pop-note is-error">{error}</p>}
        {loaded && pop.foot && (
          <div className="chat-account-foot">
            <p className="chat-pop-note">This workspace's terminals and new chats use another.</p>
            <button type="button" className="chat-pop-link" disabled={busy} onClick={() => void useHere(pop.foot!.key)}>
              Use {pop.foot.email} here
            </button>
          </div>
        )}
      </div>
    </Popover>
  );
}

/** The signed-in accounts a signed-out Claude chat of `workspaceId` may go on with (none without). */
export function useSignInChoices(sessionId: string, workspaceId: string | null): { key: string; email: string }[] {
  const { accounts, defaults } = useClaudeAccounts();
  const chatAccount = useWorkspaceState((s) => (s.sessions.find((x) => x.id === sessionId)?.chatAccount as string | undefined) ?? null);
  useEffect(() => {
    if (workspaceId) void loadAccounts().catch(() => undefined);
  }, [workspaceId]);
  return useMemo(() => (workspaceId ? signInChoices(accounts, defaults, workspaceId, chatAccount) : []), [accounts, defaults, workspaceId, chatAccount]);
}
