// "Recently deleted": the workspace trash, with restore and delete-now.
import { useEffect, useRef, useState } from "react";
import { commands, type TrashEntry } from "../ipc/commands";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { Dialog } from "../common/Dialog";
import { focusIsLost } from "../common/focusTrap";
import { tildify } from "../lib/paths";
import { monogram } from "../state/workspaceHelpers";
import { daysLeft, deletedAge, restoreMany } from "./deleteFlow";

export function RecentlyDeleted({ onClose }: { onClose: () => void }) {
  const [entries, setEntries] = useState<TrashEntry[] | null>(null);
  const [busy, setBusy] = useState(false);
  const rows = useRef<HTMLDivElement>(null);
  // The place of the entry last acted on. Its buttons, disabled meanwhile and then gone, dropped the
  // focus on the body: once the list is read again the entry now there takes it, or the one above,
  // or the dialog itself, so that keys still reach the dialog.
  const [focusAt, setFocusAt] = useState<number | null>(null);
  useEffect(() => {
    if (focusAt === null) return;
    setFocusAt(null);
    if (!focusIsLost()) return;
    const restores = rows.current?.querySelectorAll<HTMLElement>('[data-testid="trash-restore"]') ?? [];
    (restores[Math.min(focusAt, restores.length - 1)] ?? rows.current?.closest<HTMLElement>('[role="dialog"]'))?.focus();
  }, [focusAt]);
  const load = () =>
    commands
      .workspaceTrashList()
      .then((list) => setEntries(Array.isArray(list) ? list : []))
      .catch(() => {
        toast.error("Couldn't read Recently deleted");
        setEntries([]);
      });
  useEffect(() => void load(), []);
  const act = async (f: () => Promise<unknown>, place = 0) => {
    setBusy(true);
    try {
      await f();
    } finally {
      await load();
      setBusy(false);
      setFocusAt(place);
    }
  };
  const purge = async (id: string | null) => {
    try {
      await commands.workspaceTrashPurge(id);
    } catch {
      toast.error("Couldn't delete it now");
    }
  };
  return (
    <Dialog title="Recently deleted" testId="recently-deleted" onClose={onClose}>
      <p className="ws-hint">A deleted workspace waits here for 30 days with its Claude login, chats and shell history, then goes for good. Restored, it's back as it was; its worktree is checked out again from its branch.</p>
      <div ref={rows}>
        {entries === null ? (
          <p className="ws-hint">Looking…</p>
        ) : entries.length === 0 ? (
          <p className="ws-hint">Nothing here.</p>
        ) : (
          entries.map((e, place) => (
            <div key={e.id} className="home-row" data-testid="trash-entry">
              <span className="home-mono" style={{ background: "var(--chip)", color: "var(--text)" }}>{monogram(e.name)}</span>
              <div className="home-row-main">
                <span className="home-row-name">
                  {e.name} {e.group && <span className="ws-hint">{e.group}</span>}
                </span>
                <span className="home-row-meta">
                  <span className="home-row-path">{e.worktreeBranch ? `worktree ${e.worktreeBranch}` : e.cwd ? tildify(e.cwd) : ""}</span>
                  <span>{[`Deleted ${deletedAge(e.deletedAt)}`, daysLeft(e.expiresAt), ...(e.removedHere ? ["comes back synced"] : [])].join(" · ")}</span>
                </span>
              </div>
              <button className="quiet-lib-btn" disabled={busy} data-testid="trash-restore" onClick={() => void act(() => restoreMany([e]), place)}>Restore</button>
              <button
                className="quiet-lib-btn"
                disabled={busy}
                onClick={() =>
                  void request({ title: `Delete "${e.name}" now?`, message: "Its Claude login, chats and shell history go for good. This can't be undone.", confirmLabel: "Delete now", danger: true }).then((ok) => void (ok && act(() => purge(e.id), place)))
                }
              >
                Delete now
              </button>
            </div>
          ))
        )}
      </div>
      {entries && entries.length > 1 && (
        <footer className="modal-foot">
          <button
            className="quiet-lib-btn"
            disabled={busy}
            onClick={() =>
              void request({ title: "Delete them all now?", message: `${entries.length} workspaces go for good, with their Claude logins, chats and shell history. This can't be undone.`, confirmLabel: "Delete all now", danger: true }).then((ok) => void (ok && act(() => purge(null))))
            }
          >
            Delete all now
          </button>
          <button className="quiet-lib-btn is-accent" disabled={busy} onClick={() => void act(() => restoreMany(entries))}>Restore all {entries.length}</button>
        </footer>
      )}
    </Dialog>
  );
}
