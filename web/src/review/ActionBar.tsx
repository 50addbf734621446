// The review's footer: the main keys, and the actions on the file shown and the commit.
import type { ReviewFile } from "./diffModel";
import type { DiffView, Picks } from "./usePicks";

interface ActionBarProps {
  file: ReviewFile | undefined;
  view: DiffView;
  /** The lines picked in the file shown, or null. */
  footPicks: Picks | null;
  reviewed: boolean;
  commitOpen: boolean;
  fileCount: number;
  stagedCount: number;
  onRevertFile: (f: ReviewFile) => void;
  onStageHunk: (hunk: number) => void;
  onStageFile: (f: ReviewFile) => void;
  onToggleReviewed: (f: ReviewFile) => void;
  onOpenCommit: () => void;
}

export function ActionBar({ file, view, footPicks, reviewed, commitOpen, fileCount, stagedCount, onRevertFile, onStageHunk, onStageFile, onToggleReviewed, onOpenCommit }: ActionBarProps) {
  return (
    <footer className="review-foot">
      <span className="review-hints review-foot-hints">
        {FOOT_HINTS.map(([keys, what]) => (
          <span key={what} className="review-hint">
            {keys.map((k) => (
              <kbd key={k}>{k}</kbd>
            ))}{" "}
            {what}
          </span>
        ))}
      </span>
      <span className="review-hints review-hint-all">
        <kbd>?</kbd> all keys
      </span>
      {file && (
        <>
          <button className="quiet-lib-btn is-danger" onClick={() => onRevertFile(file)} data-testid="review-revert-file">
            Revert file
          </button>
          {file.stage !== "conflict" && (
            <button className="quiet-lib-btn" onClick={() => (footPicks ? onStageHunk(footPicks.hunk) : onStageFile(file))} data-testid="review-stage-file">
              {footPicks
                ? `${view.hunks[footPicks.hunk]?.side === "staged" ? "Unstage" : "Stage"} ${footPicks.lines.length === 1 ? "1 line" : `${footPicks.lines.length} lines`}`
                : file.stage === "all"
                  ? "Unstage file"
                  : "Stage file"}
            </button>
          )}
          <button className="quiet-lib-btn" onClick={() => onToggleReviewed(file)}>
            {reviewed ? "Reviewed" : "Mark reviewed"}
          </button>
        </>
      )}
      {!commitOpen && (
        <button className="quiet-lib-btn is-accent" disabled={!fileCount} onClick={onOpenCommit} data-testid="review-commit-open">
          {stagedCount ? `Commit ${stagedCount} staged` : "Commit"}
        </button>
      )}
    </footer>
  );
}

/** The footer's key hints before "? all keys", which leads to the rest. */
const FOOT_HINTS: [keys: string[], what: string][] = [
  [["j", "k"], "files"],
  [["n", "p"], "hunks"],
  [["c"], "ask"],
  [["s"], "stage"],
  [["x"], "pick"],
];
