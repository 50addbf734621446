// The review's side: how many files are reviewed and staged, the changed files with their ticks
// and stage boxes, and what the chat's agent said of them.
import type { ReactNode } from "react";
import type { GitChanges } from "../ipc/commands";
import { isDeleted, type ReviewFile } from "./diffModel";
import { baseName, plural } from "./words";

interface FileListProps {
  answer: GitChanges | null;
  error: string | null;
  files: ReviewFile[];
  selected: number;
  reviewed: (f: ReviewFile) => boolean;
  onSelect: (i: number) => void;
  onToggleReviewed: (f: ReviewFile) => void;
  onStageFile: (f: ReviewFile) => void;
  onStageMany: (paths: string[], unstage: boolean) => void;
  agent: string;
  chatText: string | null;
}

export function FileList({ answer, error, files, selected, reviewed, onSelect, onToggleReviewed, onStageFile, onStageMany, agent, chatText }: FileListProps) {
  const reviewedCount = files.filter(reviewed).length;
  const stagedCount = files.filter((f) => f.stage === "all" || f.stage === "part").length;
  const reviewedToStage = files.filter((f) => reviewed(f) && f.stage !== "all" && f.stage !== "conflict").map((f) => f.path);
  const allStaged = files.length > 0 && files.filter((f) => f.stage !== "conflict").every((f) => f.stage === "all");
  const truncated = answer?.filesTruncated ? "+" : "";
  let listBody: ReactNode;
  if (!answer) listBody = <p className="review-empty">{error ?? "Loading changes…"}</p>;
  else if (!answer.isRepo) listBody = <p className="review-empty">Not a git repository</p>;
  else if (!files.length) listBody = <p className="review-empty">No changes</p>;
  else
    listBody = (
      <ul className="review-files" data-testid="review-files">
        {files.map((f, i) => (
          <li
            key={f.path}
            className={`review-file${i === selected ? " is-selected" : ""}`}
            data-testid="review-file"
            data-path={f.path}
            onClick={() => onSelect(i)}
          >
            <button
              className={`review-check${reviewed(f) ? " is-on" : ""}`}
              data-tip={reviewed(f) ? "Mark not reviewed" : "Mark reviewed"}
              aria-label={reviewed(f) ? "Mark not reviewed" : "Mark reviewed"}
              onClick={(e) => (e.stopPropagation(), onToggleReviewed(f))}
            >
              {reviewed(f) ? "✓" : ""}
            </button>
            <span className={`review-file-name${isDeleted(f) ? " is-deleted" : ""}`}>{shortName(f, files)}</span>
            <span className="review-file-delta">
              {f.xy === "??" ? "new" : isDeleted(f) ? (
                <>
                  deleted <span className="is-del">−{f.dels}</span>
                </>
              ) : (
                <>
                  <span className="is-add">+{f.adds}</span> <span className="is-del">−{f.dels}</span>
                </>
              )}
            </span>
            <StageBox f={f} onClick={() => onStageFile(f)} />
          </li>
        ))}
      </ul>
    );

  return (
    <aside className="review-side">
      {answer?.isRepo && files.length > 0 && (
        <div className="review-progress">
          <span>
            {reviewedCount} of {files.length}
            {truncated} reviewed
          </span>
          <progress aria-label="Reviewed" max={files.length} value={reviewedCount} />
          <span className="review-links">
            {stagedCount > 0 && <span>{stagedCount} staged</span>}
            {reviewedCount > 0 && (
              <button
                className="quiet-link"
                data-tip="Stage the files you've ticked off"
                data-tip-sub={plural(reviewedToStage.length, "file")}
                onClick={() => onStageMany(reviewedToStage, false)}
              >
                Stage reviewed
              </button>
            )}
            <button
              className="quiet-link"
              data-testid="review-stage-all"
              onClick={() =>
                onStageMany(
                  files.filter((f) => f.stage !== "conflict" && (allStaged ? f.stage !== "none" : f.stage !== "all")).map((f) => f.path),
                  allStaged,
                )
              }
            >
              {allStaged ? "Unstage all" : "Stage all"}
            </button>
          </span>
        </div>
      )}
      {listBody}
      {chatText && (
        <p className="review-chat-text" data-testid="review-chat-text">
          <strong>{agent}</strong> {chatText}
        </p>
      )}
      {answer && error && <p className="review-error">{error}</p>}
    </aside>
  );
}

function shortName(f: ReviewFile, all: ReviewFile[]): string {
  const name = baseName(f.path);
  const shared = all.filter((o) => baseName(o.path) === name).length > 1;
  if (!shared) return name;
  const folder = f.path.includes("/") ? f.path.slice(0, f.path.lastIndexOf("/")) : ".";
  return `${name} · ${folder}`;
}

function StageBox({ f, onClick }: { f: ReviewFile; onClick: () => void }) {
  const tips = {
    none: ["Not staged", "Click to stage the file"],
    part: ["Partly staged", "Click to stage the rest"],
    all: ["Staged", "In the next commit — click to unstage"],
    conflict: ["Merge conflict", "Resolve it, then stage it"],
  }[f.stage];
  return (
    <button
      className={`review-stage is-${f.stage}`}
      aria-label={tips[0]}
      data-tip={`${tips[0]} — ${tips[1]}`}
      data-testid="review-stage-box"
      onClick={(e) => (e.stopPropagation(), onClick())}
    >
      {f.stage === "all" ? "●" : f.stage === "part" ? "◐" : f.stage === "conflict" ? "!" : "○"}
    </button>
  );
}
