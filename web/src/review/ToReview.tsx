// Finished worktree work: the title-bar "To review" button, the inbox sheet, and the dialog that
// asks what to do with a worktree when the session working in it is closed.
import { useEffect, useRef, useState } from "react";
import { create } from "zustand";
import { commands, type WorktreeReview } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { useFocusTrap } from "../common/focusTrap";
import { useModal } from "../common/modal";
import { request as confirm, useConfirm } from "../common/confirm";
import { emitPageEvent, onPageEvent } from "../lib/events";
import { tildify } from "../lib/paths";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { isSessionBusy } from "../state/sessionHooks";
import {
  count,
  discardWorktree,
  inboxItems,
  keepBranch,
  keepRefusal,
  mergeRefusal,
  mergeWorktree,
  refreshWorktrees,
  scheduleRefresh,
  cancelScheduledRefresh,
  markFinished,
  agentBusy,
  reviewWorktree,
  summaryText,
  timeAgo,
  useWorktrees,
  type InboxItem,
} from "../chat/worktreeStore";
import { sendBack, tryWorktree } from "../chat/worktreeChat";
import { onTurnEnd } from "../chat/transport";
import { useChatStore } from "../chat/store";

const useInbox = create<{ open: boolean }>()(() => ({ open: false }));

function useInboxItems(): InboxItem[] {
  useWorktrees();
  const sessions = useWorkspaceState((s) => s.sessions);
  // Re-render when a worktree chat starts or stops working, not on every streamed word.
  useChatStore(() => sessions.filter((x) => x.worktree && agentBusy(x.id)).map((x) => x.id).join(" "));
  return inboxItems();
}

export function ToReviewButton() {
  const items = useInboxItems();
  if (!items.length) return null;
  return (
    <button
      className="quiet-lib-btn is-soft to-review-btn"
      data-tip="Finished work in its own worktree — review it, then merge it or send it back"
      data-testid="to-review-button"
      onClick={() => emitPageEvent("open-to-review")}
    >
      {items.length} to review
    </button>
  );
}

/** Keeps the worktree store fresh and shows the inbox; mounted once by the shell. */
export function ToReviewHost() {
  const open = useInbox((s) => s.open);
  useEffect(() => {
    const first = setTimeout(() => void refreshWorktrees(), 1200);
    let lastFocus = 0;
    const onFocus = () => {
      if (Date.now() - lastFocus < 30_000) return;
      lastFocus = Date.now();
      scheduleRefresh(300);
    };
    window.addEventListener("focus", onFocus);
    const offs = [
      onPageEvent("open-to-review", () => {
        useInbox.setState({ open: true });
        void refreshWorktrees();
      }),
      // Work finished in a worktree shows up in the inbox shortly after its turn ends.
      onTurnEnd(({ id }) => {
        const worktree = useWorkspaceState.getState().sessions.find((s) => s.id === id)?.worktree?.id;
        if (!worktree) return;
        markFinished(worktree);
        scheduleRefresh(1500);
      }),
      // A deleted workspace takes its worktrees with it: the inbox mustn't keep offering them.
      useWorkspaceState.subscribe((s, before) => {
        if (before.workspaces.some((w) => !s.workspaces.some((x) => x.id === w.id))) void refreshWorktrees();
      }),
    ];
    return () => {
      clearTimeout(first);
      cancelScheduledRefresh();
      window.removeEventListener("focus", onFocus);
      offs.forEach((off) => off());
    };
  }, []);
  return (
    <>
      {open && <Inbox onClose={() => useInbox.setState({ open: false })} />}
      <CloseDialogHost />
    </>
  );
}

function Inbox({ onClose }: { onClose: () => void }) {
  useModal();
  // The sheet takes the keyboard as it opens, even with no row to focus (Escape must reach it),
  // and gives it back where it was once it closes.
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  const items = useInboxItems();
  const loaded = useWorktrees((s) => s.loaded);
  const [selected, setSelected] = useState(0);
  const [running, setRunning] = useState(false);
  const [, tick] = useState(0);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => {
    const t = setInterval(() => tick((n) => n + 1), 30_000);
    return () => clearInterval(t);
  }, []);
  useEffect(() => list.current?.querySelectorAll<HTMLElement>(".to-review-row")[selected]?.focus(), [selected, items.length]);

  const run = async (what: () => Promise<unknown>) => {
    setRunning(true);
    try {
      await what();
    } finally {
      setRunning(false);
    }
  };
  const review = (item: InboxItem) => (onClose(), reviewWorktree(item.worktree));
  const merge = (item: InboxItem) => {
    const w = item.worktree;
    const refusal = mergeRefusal(item.review, w.base);
    if (refusal) return void toast.info("Can't merge yet", refusal);
    const summary = summaryText(item.review);
    void run(async () => {
      const ok = await confirm({
        title: `Merge ${w.branch} into ${w.base}?`,
        message: item.sessionId
          ? `Its ${summary} go into ${w.base}. Its chat closes, and the worktree and the branch are removed.`
          : `Its ${summary} go into ${w.base}, and the worktree and the branch are removed.`,
        confirmLabel: "Merge",
      });
      if (ok) await mergeWorktree(w).catch((e) => toast.error("Couldn't merge", errorText(e)));
    });
  };
  const tryIt = (item: InboxItem) => (onClose(), void tryWorktree(item.worktree));
  const sendBackTo = (item: InboxItem) => (onClose(), sendBack(item.worktree, item.sessionId));

  const onKey = (e: React.KeyboardEvent) => {
    if (useConfirm.getState().current) return;
    if (e.key === "Escape") return e.preventDefault(), onClose();
    if (!items.length) return;
    if (e.key === "ArrowDown") return e.preventDefault(), setSelected((selected + 1) % items.length);
    if (e.key === "ArrowUp") return e.preventDefault(), setSelected((selected - 1 + items.length) % items.length);
    if (e.key === "Enter" && !e.metaKey && (e.target as HTMLElement).classList.contains("to-review-row")) review(items[selected]);
  };

  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="modal to-review" role="dialog" aria-label="To review" data-testid="to-review" onKeyDown={onKey} tabIndex={-1}>
        <header className="modal-head">
          <h2>To review</h2>
        </header>
        <p className="to-review-line">Finished work from chats and tasks in their own worktrees. Try it, look it over, then merge it, send it back, or let it go.</p>
        {!items.length ? (
          <p className="to-review-empty" data-testid="to-review-empty">
            {loaded ? "Nothing to review. When a chat or a task in its own worktree finishes, its work waits here." : "Looking…"}
          </p>
        ) : (
          <ul className="to-review-list" ref={list}>
            {items.map((item, i) => {
              const w = item.worktree;
              const refusal = mergeRefusal(item.review, w.base);
              return (
                <li
                  key={w.id}
                  className={`to-review-row${i === selected ? " is-selected" : ""}`}
                  tabIndex={0}
                  data-testid="to-review-row"
                  onFocus={() => setSelected(i)}
                  onClick={() => setSelected(i)}
                  onDoubleClick={() => review(item)}
                >
                  <div className="to-review-title">
                    <strong>{item.title}</strong> <span>finished {timeAgo(item.finishedAt)}</span>
                  </div>
                  <div className="to-review-meta">
                    {item.workspaceName} · <span data-tip={tildify(w.path)}>⎇ {w.branch}</span> → {w.base}
                  </div>
                  <div className="to-review-meta">
                    {summaryText(item.review)} · {count(item.review.files, "file")} <span className="is-add">+{item.review.insertions}</span>{" "}
                    <span className="is-del">−{item.review.deletions}</span>
                  </div>
                  <div className="to-review-actions">
                    <button className="quiet-lib-btn" disabled={running} data-tip="Run the app from its folder, to try it before merging" onClick={() => tryIt(item)}>
                      Try it
                    </button>
                    <button className="quiet-lib-btn" disabled={running} data-tip="Open Review on its folder" onClick={() => review(item)}>
                      Review
                    </button>
                    <button className="quiet-lib-btn is-accent" disabled={running} data-tip={refusal ?? `Merge into ${w.base}`} onClick={() => merge(item)} data-testid="to-review-merge">
                      Merge
                    </button>
                    <button className="quiet-lib-btn" disabled={running} data-tip="Back to its chat, to say what to fix" onClick={() => sendBackTo(item)}>
                      Send back
                    </button>
                    <button
                      className="quiet-lib-btn"
                      disabled={running}
                      data-tip="Delete the worktree and its branch"
                      onClick={() => void run(() => discardWorktree(w).catch((e) => toast.error("Couldn't discard it", errorText(e))))}
                    >
                      Discard
                    </button>
                  </div>
                </li>
              );
            })}
          </ul>
        )}
        <footer className="to-review-keys">
          <kbd>↑↓</kbd> move <kbd>↵</kbd> review <kbd>esc</kbd> close
        </footer>
      </div>
    </div>
  );
}

// ---- closing a session that works in a worktree

interface CloseRequest {
  session: SessionEntry;
  label: string;
  done: () => void;
}

const useCloseRequest = create<{ current: CloseRequest | null }>()(() => ({ current: null }));

/** Puts the close dialog in front of closing `s`; resolves when the dialog goes away. */
export function askCloseWorktreeSession(s: SessionEntry, label: string): Promise<void> {
  return new Promise((resolve) => {
    useCloseRequest.getState().current?.done();
    useCloseRequest.setState({ current: { session: s, label, done: resolve } });
  });
}

function CloseDialogHost() {
  const current = useCloseRequest((s) => s.current);
  const exists = useWorkspaceState((s) => (current ? s.sessions.some((x) => x.id === current.session.id) : false));
  const dismiss = () => {
    current?.done();
    useCloseRequest.setState({ current: null });
  };
  useEffect(() => {
    if (current && !exists) dismiss();
  });
  return current && exists ? <CloseDialog key={current.session.id} request={current} onDone={dismiss} /> : null;
}

function CloseDialog({ request, onDone }: { request: CloseRequest; onDone: () => void }) {
  useModal();
  const ref = request.session.worktree!;
  const id = ref.id!;
  const listed = useWorktrees((s) => s.list.find((w) => w.id === id));
  const held = useWorktrees((s) => s.reviews[id]);
  const [review, setReview] = useState<WorktreeReview | undefined>(held);
  const [answered, setAnswered] = useState(false);
  const [running, setRunning] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const cancel = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    cancel.current?.focus();
    commands
      .sessionWorktreeReview([id])
      .then(([r]) => setReview(r))
      .catch(() => setReview(undefined))
      .finally(() => setAnswered(true));
  }, [id]);
  const base = ref.base ?? listed?.base ?? "";
  const unknown = answered && !review && !listed;
  const worktree = listed ?? { id, workspaceId: request.session.workspaceId, repo: ref.repo ?? "", path: ref.path, branch: ref.branch, base, createdAt: 0 };
  const busyNote = isSessionBusy(request.session.id) ? " Something is still running in it — closing stops it." : "";
  const message = unknown
    ? `Caldrow doesn't know its worktree any more — closing leaves ${tildify(ref.path)} as it is.`
    : `It works in its own worktree: ${ref.branch}, from ${base}${review ? ` — ${summaryText(review)}` : ""}.`;

  const option = async (name: string, action: () => Promise<unknown>) => {
    setRunning(name);
    setError(null);
    try {
      const result = await action();
      if (result === false) return;
      onDone();
    } catch (e) {
      setError(errorText(e) || "It didn't work.");
    } finally {
      setRunning(null);
    }
  };
  const merge = mergeRefusal(review, base);
  const keep = keepRefusal(review);
  const options = [
    {
      name: "merge",
      label: `Merge into ${base}`,
      busyLabel: "Merging…",
      line: merge ?? `Brings its ${review && (review.ahead ?? 0) > 0 ? summaryText(review) : "commits"} into ${base}, then removes the worktree and the branch.`,
      blocked: !!merge,
      run: () => mergeWorktree(worktree),
    },
    {
      name: "keep",
      label: "Keep the branch",
      busyLabel: "Removing the folder…",
      line: keep ?? `Removes the folder; ${ref.branch} stays for later.`,
      blocked: !!keep,
      run: () => keepBranch(worktree),
    },
    {
      name: "discard",
      label: "Discard",
      busyLabel: "Discarding…",
      line: "Deletes the folder and the branch, with everything in them.",
      blocked: false,
      danger: true,
      run: () => discardWorktree(worktree),
    },
  ];
  return (
    <div className="confirm-overlay">
      <div className="modal close-worktree" role="dialog" aria-label={`Close ${request.label}?`} data-testid="close-worktree-dialog">
        <header className="modal-head">
          <h2>Close {request.label}?</h2>
        </header>
        <p>
          {message}
          {busyNote}
        </p>
        {unknown ? (
          <footer className="modal-foot">
            <button ref={cancel} className="quiet-lib-btn" onClick={onDone}>
              Cancel
            </button>
            <button
              className="quiet-lib-btn is-danger"
              onClick={() => {
                useWorkspaceState.getState().closeSession(request.session.id);
                onDone();
              }}
            >
              Close session
            </button>
          </footer>
        ) : (
          <>
            <div className="close-worktree-options">
              {options.map((o) => (
                <button
                  key={o.name}
                  className={`close-worktree-option${o.danger ? " is-danger" : ""}`}
                  disabled={!!running || o.blocked}
                  onClick={() => void option(o.name, o.run)}
                  data-testid={`close-worktree-${o.name}`}
                >
                  <strong>{running === o.name ? o.busyLabel : o.label}</strong>
                  <span>{o.line}</span>
                </button>
              ))}
            </div>
            {error && <p className="close-worktree-error">{error}</p>}
            <footer className="modal-foot">
              {review && review.dirty > 0 && (
                <button
                  className="quiet-lib-btn"
                  onClick={() => {
                    onDone();
                    reviewWorktree(worktree);
                  }}
                >
                  Review changes
                </button>
              )}
              <button ref={cancel} className="quiet-lib-btn" onClick={onDone} data-testid="close-worktree-cancel">
                Cancel
              </button>
            </footer>
          </>
        )}
      </div>
    </div>
  );
}
