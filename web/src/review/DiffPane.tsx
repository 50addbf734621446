// The review's diff pane: the selected file's head (name, hunk count, stage and reviewed chips),
// the failure of the last action on it, and its rows; or why there is nothing to show.
import type { ReactNode } from "react";
import { commands, type GitChanges } from "../ipc/commands";
import type { ReviewFile } from "./diffModel";
import { DiffRows, type DiffRowsProps } from "./DiffRows";
import type { Failure } from "./useReviewActions";
import type { DiffView } from "./usePicks";
import { baseName } from "./words";

/** The rows' own handlers and the comment box pass through the pane. */
type RowsPassed = "picked" | "onGutterDown" | "onGutterEnter" | "onFocusRow" | "onStage" | "onRevert" | "onDrop" | "commentRow" | "onComment" | "commentBox";

interface DiffPaneProps extends Pick<DiffRowsProps, RowsPassed> {
  answer: GitChanges | null;
  file: ReviewFile | undefined;
  noFiles: boolean;
  view: DiffView;
  split: boolean;
  current: number | null;
  reviewed: boolean;
  failure: Failure | null;
  /** The way back to the folder's chat, where it has one. */
  onBackToChat: (() => void) | null;
}

export function DiffPane(props: DiffPaneProps) {
  const { answer, file, noFiles, view, split, current, reviewed, failure, onBackToChat } = props;
  const failureHere = failure && file && failure.path === file.path ? failure : null;
  const failedHunk = failureHere?.hunk ? view.hunks.findIndex((h) => h.text === failureHere.hunk!.text && h.side === failureHere.hunk!.side) : -1;
  return (
    <section className="review-diff" data-testid="review-diff">
      {answer && !answer.isRepo && <Empty title="Not a git repository" line="This folder isn't a git repository." />}
      {answer?.isRepo && noFiles && (
        <Empty title="Nothing to review" line="The working tree is clean.">
          {onBackToChat && (
            <button className="quiet-lib-btn" onClick={onBackToChat}>
              Back to the chat
            </button>
          )}
        </Empty>
      )}
      {file && (
        <>
          <div className="review-file-head">
            <strong className="review-file-title">{baseName(file.path)}</strong> <span className="review-folder">{file.path.includes("/") ? file.path.slice(0, file.path.lastIndexOf("/")) : ""}</span>
            {answer?.root && !file.xy.includes("D") && (
              <button className="quiet-link" data-tip="Open the file" onClick={() => void commands.fsOpen(`${answer.root}/${file.path}`).catch(() => undefined)}>
                Open
              </button>
            )}
            <span className="review-hunk-count">
              {current !== null && view.hunks.length > 1 ? `hunk ${current + 1} of ${view.hunks.length}` : view.hunks.length > 1 ? `${view.hunks.length} hunks` : ""}
            </span>
            <span className="review-file-delta" data-testid="review-file-head-delta">
              {file.xy === "??" || file.xy[0] === "A" ? (
                "new file"
              ) : (
                <>
                  <span className="is-add">+{file.adds}</span> <span className="is-del">−{file.dels}</span>
                </>
              )}
            </span>
            {file.stage === "all" && <span className="review-chip">Staged</span>}
            {file.stage === "part" && <span className="review-chip">Partly staged</span>}
            {reviewed && <span className="review-chip">Reviewed</span>}
          </div>
          {failureHere && failedHunk < 0 && (
            <p className="review-error" role="alert" data-testid="review-action-error">
              {failureHere.text}
            </p>
          )}
          {(answer?.diffTruncated || answer?.sidesTruncated) && <p className="review-note">The diff is too large to show completely.</p>}
          {view.rows.length === 0 ? (
            <p className="review-note">{file.binary ? "Binary file — no text diff. Stage or revert it whole." : "No text diff for this file."}</p>
          ) : (
            <DiffRows
              file={file}
              rows={view.rows}
              hunks={view.hunks}
              labels={view.labels}
              split={split}
              current={current}
              picked={props.picked}
              failed={failedHunk >= 0 ? { hunk: failedHunk, text: failureHere!.text } : null}
              onGutterDown={props.onGutterDown}
              onGutterEnter={props.onGutterEnter}
              onFocusRow={props.onFocusRow}
              onStage={props.onStage}
              onRevert={props.onRevert}
              onDrop={props.onDrop}
              commentRow={props.commentRow}
              onComment={props.onComment}
              commentBox={props.commentBox}
            />
          )}
        </>
      )}
    </section>
  );
}

function Empty({ title, line, children }: { title: string; line: string; children?: ReactNode }) {
  return (
    <div className="review-empty-state">
      <h2>{title}</h2>
      <p>{line}</p>
      {children}
    </div>
  );
}
