// Team boards: a workspace's board shared with other people through the account service — the
// user's invitations, the sharing dialog with its people, joining a board, and the board's button.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { create } from "zustand";
import { request as confirm } from "../common/confirm";
import { useFocusTrap } from "../common/focusTrap";
import { useModal } from "../common/modal";
import { toast } from "../common/toasts";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { platformText } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { useAccount } from "../account/accountStore";
import type { WorkspaceView } from "../ipc/commands";
import { useWorkspaceState } from "../state/workspaceState";
import { taskCommands, type MyInvite, type TeamBoardRecord } from "./commands";
import { peopleNoun, personDisplayName } from "./people";
import { boardRootOf, loadSharing, setBoardShared, teamBoardOf, useTasks } from "./tasksStore";
import { useTaskSync } from "./taskSyncStore";
import { requestSync, useLiveSync } from "../state/syncRuns";

export const useBoardInvites = create<{ invites: MyInvite[]; sharing: string | null }>()(() => ({ invites: [], sharing: null }));

export const openBoardSharing = (workspaceId: string) => useBoardInvites.setState({ sharing: workspaceId });
export const closeBoardSharing = () => useBoardInvites.setState({ sharing: null });
export const dropBoardInvite = (id: string) => useBoardInvites.setState((s) => ({ invites: s.invites.filter((i) => i.id !== id) }));

let inFlight: Promise<void> | null = null;

export function refreshBoardInvites(): Promise<void> {
  if (!useAccount.getState().user) {
    useBoardInvites.setState({ invites: [] });
    return Promise.resolve();
  }
  inFlight ??= taskCommands
    .boardsInvites()
    .then((list) => useBoardInvites.setState({ invites: list ?? [] }))
    .catch(() => undefined)
    .finally(() => {
      inFlight = null;
    });
  return inFlight;
}

export const INVITES_EVERY_MS = 300_000;

export function watchBoardInvites(): () => void {
  void refreshBoardInvites();
  const onFocus = () => void refreshBoardInvites();
  window.addEventListener("focus", onFocus);
  const timer = setInterval(onFocus, INVITES_EVERY_MS);
  const off = useAccount.subscribe((s, prev) => s.user?.email !== prev.user?.email && void refreshBoardInvites());
  return () => {
    window.removeEventListener("focus", onFocus);
    clearInterval(timer);
    off();
  };
}

export function inviteExpiryText(expiresAt: string | null | undefined, now: number): string {
  if (!expiresAt) return "";
  const text = /(?:Z|[+-]\d{2}:\d{2})$/.test(expiresAt) ? expiresAt : `${expiresAt}Z`;
  const at = Date.parse(text);
  if (!Number.isFinite(at)) return "";
  const days = Math.ceil((at - now) / 86_400_000);
  if (days <= 0) return "expires today";
  if (days === 1) return "expires tomorrow";
  return `expires in ${days} days`;
}

// ---- dialogs --------------------------------------------------------------------------------

function BoardDialogFrame({ label, onClose, children }: { label: string; onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  useModal();
  useFocusTrap(box);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape") return;
      e.preventDefault();
      e.stopImmediatePropagation();
      onClose();
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [onClose]);
  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="modal board-share" role="dialog" aria-modal="true" aria-label={label} data-testid="board-share">
        <button type="button" className="quiet-icon-btn board-share-close" aria-label="Close" onClick={onClose}>✕</button>
        {children}
      </div>
    </div>
  );
}

/** Runs one action of a dialog at a time, with its error line. */
function useAction() {
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async <T,>(work: () => Promise<T>, then?: (v: T) => void | Promise<void>) => {
    setBusy(true);
    setError(null);
    try {
      const v = await work();
      await then?.(v);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return { busy, error, run };
}

const ErrorLine = ({ error }: { error: string | null }) => (error ? <p className="board-share-error" role="alert">{error}</p> : null);
const SECRETS_NOTE = "Task text is kept on Caldrow's servers — keep secrets out of it.";

export function BoardSharingDialog() {
  const id = useBoardInvites((s) => s.sharing);
  if (!id) return null;
  return <SharingDialog key={id} workspaceId={id} />;
}

function SharingDialog({ workspaceId }: { workspaceId: string }) {
  const w = useWorkspaceState((s) => s.workspaces.find((x) => x.id === workspaceId));
  const user = useAccount((s) => s.user);
  const teams = useTaskSync((s) => s.teams);
  const [justShared, setJustShared] = useState<TeamBoardRecord | null>(null);
  const boardId = teamBoardOf(w) ?? justShared?.id ?? null;
  const label = boardId ? "People on this board" : "Share this board with people";
  let inner: ReactNode = null;
  if (!w) inner = null;
  else if (!user)
    inner = (
      <>
        <h2>Share this board with people</h2>
        <p>Sign in to Caldrow first: a shared board lives in your account, and the people you invite need one too.</p>
      </>
    );
  else if (boardId && (teams.some((t) => t.id === boardId) || justShared?.id === boardId)) inner = <BoardPeopleView boardId={boardId} first={justShared} />;
  else if (boardId) inner = <NotOnBoardView workspaceId={workspaceId} />;
  else inner = <ShareBoardView workspace={w} onShared={setJustShared} />;
  return (
    <BoardDialogFrame label={label} onClose={closeBoardSharing}>
      {inner}
    </BoardDialogFrame>
  );
}

function ShareBoardView({ workspace, onShared }: { workspace: WorkspaceView; onShared: (b: TeamBoardRecord) => void }) {
  const [name, setName] = useState(workspace.name);
  const { busy, error, run } = useAction();
  const root = boardRootOf(workspace.id);
  const sharing = useTasks((s) => (root ? s.sharing[root] : undefined));
  const teams = useTaskSync((s) => s.teams);
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const linked = new Set(workspaces.map(teamBoardOf).filter(Boolean));
  useEffect(() => void (root && loadSharing(root)), [root]);
  const spare = teams.filter((t) => !linked.has(t.id));
  const viaGit = !!sharing?.shared;
  return (
    <>
      <h2>Share this board with people</h2>
      <p>Everyone you invite sees its tasks and every change to them as it happens — added, moved to Done, a note, Claude's too. They need a Caldrow account and their own copy of the project.</p>
      {viaGit ? (
        <div className="board-share-note">
          <p>It's shared through git now. A board is shared one way at a time: stop that first.</p>
          <button
            type="button"
            className="quiet-lib-btn"
            disabled={busy}
            onClick={async () => {
              const ok = await confirm({
                title: "Stop sharing it through git?",
                message: platformText("It goes back to being only on this Mac, ready to share with people. Task files already in the repository leave it with your next commit — teammates who pull that commit lose their copy."),
                confirmLabel: "Stop sharing via git",
              });
              if (ok && root) await run(() => setBoardShared(root, false));
            }}
          >
            Stop sharing via git
          </button>
        </div>
      ) : (
        <>
          <form
            className="board-share-form"
            onSubmit={(e) => {
              e.preventDefault();
              void run(() => taskCommands.boardsShare(workspace.id, name.trim()), async (b) => {
                onShared(b);
                await requestSync();
              });
            }}
          >
            <label className="board-share-label" htmlFor="board-share-name">Board name</label>
            <input id="board-share-name" className="quiet-textfield board-share-input" maxLength={120} autoFocus value={name} onChange={(e) => setName(e.target.value)} />
            <button type="submit" className="quiet-lib-btn is-accent" disabled={busy || !name.trim()}>{busy ? "Sharing…" : "Share"}</button>
          </form>
          {spare.length > 0 && (
            <div className="board-share-spare">
              <span className="board-share-label">Or use a board you're on</span>
              {spare.map((t) => (
                <button key={t.id} type="button" className="quiet-lib-btn board-share-pick" disabled={busy} onClick={() => void run(() => taskCommands.boardsAttach(workspace.id, t.id), () => requestSync())}>
                  {t.name} <span className="tasks-dim">{t.people} {peopleNoun(t.people)}</span>
                </button>
              ))}
            </div>
          )}
        </>
      )}
      <ErrorLine error={error} />
      <p className="board-share-fine">{SECRETS_NOTE}</p>
    </>
  );
}

function BoardPeopleView({ boardId, first }: { boardId: string; first: TeamBoardRecord | null }) {
  const [board, setBoard] = useState<TeamBoardRecord | null>(first);
  const [email, setEmail] = useState("");
  const { busy, error, run } = useAction();
  const alive = useRef(true);
  const reload = async () => {
    const b = await taskCommands.boardsGet(boardId);
    if (alive.current) setBoard(b);
  };
  useEffect(() => {
    alive.current = true;
    void run(reload);
    return () => {
      alive.current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [boardId]);
  const owner = board?.role === "owner";
  const me = board?.members.find((m) => m.you);
  const n = board?.members.length;
  const now = Date.now();
  return (
    <>
      <h2>{board?.name ?? "Shared board"}</h2>
      <p>
        Shared with {n ?? "…"} {peopleNoun(n ?? 0)} — every change reaches everyone on it within a second, Claude's included.
      </p>
      <ul className="board-share-people" aria-label="People on the board">
        {board?.members.map((m) => (
          <li key={m.id} className="board-share-person">
            <span className="board-share-avatar">{(m.name || "?").charAt(0).toUpperCase()}</span>
            <span className="board-share-who">
              <span className="board-share-name">{personDisplayName(m)}{m.you ? " (you)" : ""}</span>
              <span className="board-share-email">{m.email}</span>
            </span>
            {m.role === "owner" ? (
              <span className="board-share-role">Owner</span>
            ) : owner ? (
              <button type="button" className="quiet-lib-btn" disabled={busy} onClick={() => void run(() => taskCommands.boardsRemoveMember(boardId, m.id), reload)}>Remove</button>
            ) : null}
          </li>
        ))}
        {owner &&
          board?.invites.map((i) => (
            <li key={i.id} className="board-share-person">
              <span className="board-share-avatar">@</span>
              <span className="board-share-who">
                <span className="board-share-name">{i.email}</span>
                <span className="board-share-email">Invited · {inviteExpiryText(i.expiresAt, now)}</span>
              </span>
              <button type="button" className="quiet-lib-btn" disabled={busy} onClick={() => void run(() => taskCommands.boardsRevokeInvite(boardId, i.id), reload)}>Withdraw</button>
            </li>
          ))}
      </ul>
      {owner ? (
        <form
          className="board-share-form"
          onSubmit={(e) => {
            e.preventDefault();
            const address = email.trim();
            void run(() => taskCommands.boardsInvite(boardId, address), async () => {
              setEmail("");
              toast.success("Invited", `${address} gets an email. The invitation waits in their Caldrow.`);
              await reload();
            });
          }}
        >
          <label className="board-share-label" htmlFor="board-invite-email">Invite by email</label>
          <input id="board-invite-email" type="email" className="quiet-textfield board-share-input" placeholder="name@example.com" autoFocus value={email} onChange={(e) => setEmail(e.target.value)} />
          <button type="submit" className="quiet-lib-btn" disabled={busy || !email.trim()}>Invite</button>
        </form>
      ) : board ? (
        <p className="tasks-dim">{board.owner ? personDisplayName(board.owner) : "The owner"} invites people to this board.</p>
      ) : null}
      <ErrorLine error={error} />
      <div className="board-share-actions">
        {owner ? (
          <button
            type="button"
            className="quiet-lib-btn is-danger"
            disabled={busy || !board}
            onClick={async () => {
              const ok = await confirm({ title: "Stop sharing this board?", message: "It stops being live for everyone on it. Each person keeps their copy of the tasks, as a board of their own.", confirmLabel: "Stop sharing", danger: true });
              if (ok) await run(() => taskCommands.boardsStopSharing(boardId), async () => (closeBoardSharing(), await requestSync()));
            }}
          >
            Stop sharing
          </button>
        ) : (
          <button
            type="button"
            className="quiet-lib-btn is-danger"
            disabled={busy || !me}
            onClick={async () => {
              const ok = await confirm({ title: "Leave this board?", message: "Its changes stop reaching you. The tasks stay here, as this workspace's own board.", confirmLabel: "Leave", danger: true });
              if (ok && me) await run(() => taskCommands.boardsLeave(boardId, me.id), async () => (closeBoardSharing(), await requestSync()));
            }}
          >
            Leave board
          </button>
        )}
        <span className="tasks-spacer" />
        <button type="button" className="quiet-lib-btn" onClick={closeBoardSharing}>Done</button>
      </div>
    </>
  );
}

function NotOnBoardView({ workspaceId }: { workspaceId: string }) {
  const [busy, setBusy] = useState(false);
  return (
    <>
      <h2>You're not on this board any more</h2>
      <p>It was shared with you, and isn't now — you left, the owner took you off, or stopped sharing it. Its tasks are still here: keep them as this workspace's own board.</p>
      <button
        type="button"
        className="quiet-lib-btn is-accent"
        disabled={busy}
        onClick={async () => {
          setBusy(true);
          try {
            await taskCommands.boardsAttach(workspaceId, null);
            await requestSync();
          } catch {
            // the link stays; the dialog closes either way
          }
          closeBoardSharing();
        }}
      >
        Keep them here
      </button>
    </>
  );
}

export function BoardInvitesBanner() {
  const invites = useBoardInvites((s) => s.invites);
  const [joining, setJoining] = useState<MyInvite | null>(null);
  if (!invites.length) return null;
  return (
    <section className="board-invites" aria-label="Board invitations" data-testid="board-invites">
      {invites.map((i) => (
        <div key={i.id} className="board-invite">
          <span className="board-invite-text">
            {i.invitedByName || i.invitedByEmail || "Someone"} invited you to {i.boardName}{" "}
            <span className="tasks-dim">· {i.people} {peopleNoun(i.people)} on it</span>
          </span>
          <button
            type="button"
            className="quiet-lib-btn"
            onClick={() => taskCommands.boardsDecline(i.id).then(() => dropBoardInvite(i.id), (e) => toast.error("Couldn't decline", errorText(e)))}
          >
            Decline
          </button>
          <button type="button" className="quiet-lib-btn" onClick={() => setJoining(i)}>Join…</button>
        </div>
      ))}
      {joining && <JoinBoardDialog invite={joining} onClose={() => setJoining(null)} />}
    </section>
  );
}

function JoinBoardDialog({ invite, onClose }: { invite: MyInvite; onClose: () => void }) {
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const candidates = workspaces.filter((w) => !teamBoardOf(w) && boardRootOf(w.id));
  const first = candidates.find((w) => w.name.toLowerCase() === invite.boardName.toLowerCase()) ?? candidates[0];
  const [chosen, setChosen] = useState<string | null>(first?.id ?? null);
  const { busy, error, run } = useAction();
  const join = () =>
    chosen &&
    run(() => taskCommands.boardsAccept(invite.id, chosen), async () => {
      dropBoardInvite(invite.id);
      onClose();
      toast.success(`Joined ${invite.boardName}`, "Its tasks are on their way to this workspace's board.");
      await requestSync();
      void refreshBoardInvites();
      emitPageEvent("open-tasks", { workspaceId: chosen });
    });
  return (
    <BoardDialogFrame label={`Join ${invite.boardName}`} onClose={onClose}>
      <h2>Join {invite.boardName}</h2>
      <p>Which workspace is your copy of this project? The board's tasks go into its folder, and its own tasks join the board.</p>
      {candidates.length ? (
        <div className="board-share-choices" role="radiogroup" aria-label="Workspace">
          {candidates.map((w) => (
            <button key={w.id} type="button" role="radio" aria-checked={chosen === w.id} className="board-share-row" onClick={() => setChosen(w.id)}>
              <span className="board-share-check">{chosen === w.id ? "✓" : ""}</span>
              <span className="board-share-name">{w.name}</span>
              <span className="board-share-email">{tildify(boardRootOf(w.id) ?? "")}</span>
            </button>
          ))}
        </div>
      ) : (
        <p className="board-share-note">No workspace here has a folder for a board yet — create one for the project first.</p>
      )}
      <ErrorLine error={error} />
      <div className="board-share-actions">
        <span className="tasks-spacer" />
        <button type="button" className="quiet-lib-btn" onClick={onClose}>Cancel</button>
        <button type="button" className="quiet-lib-btn is-accent" disabled={!chosen || busy} onClick={() => void join()}>{busy ? "Joining…" : "Join"}</button>
      </div>
    </BoardDialogFrame>
  );
}

export function TeamShareButton({ workspace }: { workspace: WorkspaceView }) {
  const signedIn = useAccount((s) => !!s.user);
  const teams = useTaskSync((s) => s.teams);
  const live = useLiveSync((s) => s.live);
  if (!signedIn) return null;
  const id = teamBoardOf(workspace);
  const open = () => openBoardSharing(workspace.id);
  if (!id) {
    return (
      <button type="button" className="quiet-lib-btn quiet-tasks-share" data-tip="Share it with people — every change reaches them live" data-tip-more="Through Caldrow accounts, not git" data-testid="team-share" onClick={open}>
        Share with people
      </button>
    );
  }
  const team = teams.find((t) => t.id === id);
  if (!team) {
    return (
      <button type="button" className="quiet-lib-btn quiet-tasks-share is-gone" data-tip="This board isn't shared with you any more — click to keep its tasks" data-testid="team-share" onClick={open}>
        No longer shared
      </button>
    );
  }
  return (
    <button type="button" className="quiet-lib-btn quiet-tasks-share is-team" data-tip={`Shared with people as “${team.name}” — click to see who, or invite`} data-testid="team-share" onClick={open}>
      Shared with {team.people} {peopleNoun(team.people)}
      {live && <span className="quiet-tasks-live" data-tip={platformText("Live — changes from your other Macs show up right away")} />}
    </button>
  );
}
