// The review view: a folder's changed files, the selected file's diff, reviewed ticks, staging
// and reverting by file, hunk or picked lines, and the commit box. The view holds what is selected
// and focused and composes its rooms: the file list, the diff pane with its picks, the action bar
// and commit, and the keys.
import { useEffect, useMemo, useRef, useState } from "react";
import { useModal } from "../common/modal";
import { useWorkspaceState } from "../state/workspaceState";
import { baseLabel } from "../state/sessionLabels";
import { reviewFiles, reviewRows, type ReviewFile } from "./diffModel";
import { useReview } from "./reviewStore";
import { chatAgentLabel, chatOfFolder, focusChat, rowNumber, useAttributedChatText } from "./reviewChat";
import { ActionBar } from "./ActionBar";
import { CommentBox } from "./CommentBox";
import { CommitBox } from "./CommitBox";
import { DiffPane } from "./DiffPane";
import { FileList } from "./FileList";
import { KeysPanel } from "./KeysPanel";
import { useComment } from "./useComment";
import { useCommit } from "./useCommit";
import { useMarks } from "./useMarks";
import { usePicks } from "./usePicks";
import { useReviewActions } from "./useReviewActions";
import { useReviewKeys } from "./useReviewKeys";

export function ReviewView() {
  useModal();
  const { target, answer, error, loading, layout } = useReview();
  const cwd = target!.cwd;
  const wsId = target?.wsId ?? null;
  const wsName = useWorkspaceState((s) => s.workspaces.find((w) => w.id === target?.wsId)?.name);
  const files = useMemo(() => (answer ? reviewFiles(answer) : []), [answer]);
  const root = answer?.root ?? cwd;
  const [selected, setSelected] = useState(0);
  const [current, setCurrent] = useState<number | null>(null);
  const [focusedRow, setFocusedRow] = useState<{ hunk: number; row: number } | null>(null);
  const [keysShown, setKeysShown] = useState(false);
  const panel = useRef<HTMLDivElement>(null);
  // After n / p, or a stage action from the keyboard: the current hunk at the top, focus on its first changed line.
  const focusCurrent = useRef(false);

  const { marks, reviewed, updateMarks, toggleReviewed, clearMarks } = useMarks(root);
  useEffect(() => panel.current?.focus(), []);

  const file: ReviewFile | undefined = files[Math.min(selected, files.length - 1)];
  const view = useMemo(() => (file ? reviewRows(file) : { rows: [], hunks: [], labels: [] }), [file]);
  const stagedCount = files.filter((f) => f.stage === "all" || f.stage === "part").length;
  const adds = files.reduce((n, f) => n + f.adds, 0);
  const dels = files.reduce((n, f) => n + f.dels, 0);
  const open = useReview.getState();
  const chat = useWorkspaceState((s) => chatOfFolder(s.sessions, target?.wsId ?? null, root));
  const chatText = useAttributedChatText(chat, root, files.map((f) => f.path));
  const agent = chatAgentLabel(chat);
  const backToChat = () => {
    if (!chat) return;
    open.close(false);
    focusChat(chat);
  };

  const picking = usePicks(file, view, setCurrent);
  const { picks, setPicks, pickedFor } = picking;
  const { comment, setComment, toggleComment, sendTheComment } = useComment(wsId, root, file, view, agent);
  const actions = useReviewActions({ cwd, wsId, file, view, pickedFor, dropPicks: () => setPicks(null), setCurrent, focusCurrent });
  const commit = useCommit({ cwd, wsId, root, files, reviewed, stagedCount, chatId: chat?.id ?? null, hasChatText: !!chatText, clearMarks });
  const reviewedCount = files.filter(reviewed).length;

  const select = (i: number) => {
    setSelected(Math.max(0, Math.min(files.length - 1, i)));
    setCurrent(null);
    setPicks(null);
    setFocusedRow(null);
    setComment(null);
  };

  const focusRow = (row: number, preventScroll = false) => panel.current?.querySelector<HTMLElement>(`[data-row="${row}"]`)?.focus({ preventScroll });
  useEffect(() => {
    if (!focusCurrent.current || current === null || !view.hunks[current]) return;
    focusCurrent.current = false;
    const start = view.hunks[current].row;
    panel.current?.querySelectorAll<HTMLElement>('[data-testid="diff-hunk"]')[current]?.scrollIntoView({ block: "start" });
    const row = view.rows.findIndex((r, i) => i > start && (r.kind === "add" || r.kind === "del"));
    if (row >= 0) focusRow(row, true);
  }, [current, view]);

  const onKey = useReviewKeys({
    files,
    selected,
    select,
    file,
    view,
    current,
    setCurrent,
    focusCurrent,
    focusedRow,
    focusRow,
    marks,
    updateMarks,
    toggleReviewed,
    picks,
    dropPicks: () => setPicks(null),
    pickRows: picking.pickRows,
    togglePick: picking.togglePick,
    hunkEnd: picking.hunkEnd,
    stageFile: actions.stageFile,
    stageHunk: actions.stageHunk,
    commentOpen: comment !== null,
    closeComment: () => setComment(null),
    toggleComment,
    keysShown,
    setKeysShown,
    commitOpen: commit.commitOpen,
    closeCommit: () => commit.setCommitOpen(false),
    openCommit: commit.openCommit,
    commit: commit.commit,
    close: () => open.close(),
    panel,
    focusTakers: [commit.commitOpen, answer, comment],
  });

  const footPicks = picks && file && picks.path === file.path && picks.lines.length ? picks : null;
  const truncated = answer?.filesTruncated ? "+" : "";

  return (
    <div className="modal-overlay review-overlay">
      <div className="review" role="dialog" aria-label="Review" data-testid="review-view" tabIndex={-1} ref={panel} onKeyDown={onKey}>
        <header className="review-head">
          <span className="review-title">
            {wsName && <span className="review-ws">{wsName} /</span>} <strong>Review</strong>
            {answer?.branch && <span className="review-branch">⎇ {answer.branch}</span>}
            {answer?.isRepo && (
              <span className="review-count">
                {files.length}
                {truncated} {files.length === 1 ? "file" : "files"} <span className="is-add">+{adds}</span> <span className="is-del">−{dels}</span>
              </span>
            )}
          </span>
          <span className="review-head-actions">
            {chat && (
              <button className="quiet-lib-btn" data-tip="Back to the chat" onClick={backToChat} data-testid="review-chat">
                Chat
              </button>
            )}
            <button className="quiet-lib-btn" data-tip="Keyboard" aria-label="Keyboard" onClick={() => setKeysShown((v) => !v)}>
              ?
            </button>
            {/* Not disabled while it loads: WebKit would take the focus off a disabled button to the
                page's body, where the view no longer hears its keys. */}
            <button
              className="quiet-lib-btn"
              onClick={() => {
                if (loading) return;
                actions.setFailure(null);
                void open.load();
              }}
              aria-disabled={loading}
              data-testid="review-refresh"
            >
              Refresh
            </button>
            <button className="quiet-lib-btn" onClick={() => open.setLayout(layout === "split" ? "unified" : "split")} data-testid="review-layout">
              {layout === "split" ? "Split" : "Unified"}
            </button>
            <button className="quiet-lib-btn" aria-label="Close review" data-tip="Close review" onClick={() => open.close()} data-testid="review-close">
              ✕
            </button>
          </span>
        </header>
        <div className="review-body">
          <FileList
            answer={answer}
            error={error}
            files={files}
            selected={selected}
            reviewed={reviewed}
            onSelect={select}
            onToggleReviewed={toggleReviewed}
            onStageFile={actions.stageFile}
            onStageMany={actions.stageMany}
            agent={agent}
            chatText={chatText}
          />
          <DiffPane
            answer={answer}
            file={file}
            noFiles={!files.length}
            view={view}
            split={layout === "split"}
            current={current}
            reviewed={!!file && reviewed(file)}
            failure={actions.failure}
            onBackToChat={chat ? backToChat : null}
            picked={(i) => pickedFor(i) ?? []}
            onGutterDown={picking.gutterDown}
            onGutterEnter={picking.gutterEnter}
            onFocusRow={(hunk, row) => {
              setFocusedRow({ hunk, row });
              setCurrent(hunk);
            }}
            onStage={actions.stageHunk}
            onRevert={actions.revertHunk}
            onDrop={() => setPicks(null)}
            commentRow={comment && file && comment.path === file.path ? comment.row : null}
            onComment={toggleComment}
            commentBox={
              comment && (
                <CommentBox
                  agent={agent}
                  line={view.rows[comment.row] ? rowNumber(view.rows[comment.row]) : null}
                  chatName={chat ? baseLabel(chat) : null}
                  draft={comment.draft}
                  setDraft={(d) => setComment({ ...comment, draft: d })}
                  onSend={sendTheComment}
                  onCancel={() => setComment(null)}
                />
              )
            }
          />
        </div>
        {commit.commitOpen && (
          <CommitBox
            message={commit.message}
            setMessage={commit.setMessage}
            staged={stagedCount}
            reviewedCount={reviewedCount}
            total={files.length}
            onlyReviewed={commit.onlyReviewed}
            setOnlyReviewed={commit.setOnlyReviewed}
            committing={commit.committing}
            onCommit={() => void commit.commit()}
            onCancel={() => commit.setCommitOpen(false)}
            drafted={commit.draft !== null && commit.message === commit.draft.subject}
            hasChatText={!!chatText}
          />
        )}
        <ActionBar
          file={file}
          view={view}
          footPicks={footPicks}
          reviewed={!!file && reviewed(file)}
          commitOpen={commit.commitOpen}
          fileCount={files.length}
          stagedCount={stagedCount}
          onRevertFile={(f) => void actions.revertFile(f)}
          onStageHunk={actions.stageHunk}
          onStageFile={actions.stageFile}
          onToggleReviewed={toggleReviewed}
          onOpenCommit={commit.openCommit}
        />
        {keysShown && <KeysPanel />}
      </div>
    </div>
  );
}
