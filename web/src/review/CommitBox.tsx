// The commit box: the commit type chips, the message and its subject's length, which files go in,
// and the commit button.
import { COMMIT_TYPES, commitTypeOf, setCommitType } from "./diffModel";

interface CommitBoxProps {
  message: string;
  setMessage: (m: string) => void;
  staged: number;
  reviewedCount: number;
  total: number;
  onlyReviewed: boolean;
  setOnlyReviewed: (v: boolean) => void;
  committing: boolean;
  onCommit: () => void;
  onCancel: () => void;
  drafted: boolean;
  hasChatText: boolean;
}

export function CommitBox(props: CommitBoxProps) {
  const { message, setMessage, staged, reviewedCount, total, onlyReviewed, setOnlyReviewed, committing, onCommit, onCancel, drafted, hasChatText } = props;
  const subject = message.split("\n")[0].length;
  const type = commitTypeOf(message);
  return (
    <div className="review-commit" data-testid="review-commit-box">
      <div className="review-commit-types">
        {COMMIT_TYPES.map((t) => (
          <button key={t} className={`quiet-chip${type === t ? " is-on" : ""}`} aria-pressed={type === t} onClick={() => setMessage(setCommitType(message, t))}>
            {t}
          </button>
        ))}
        <span className={`review-commit-count${subject > 72 ? " is-over" : ""}`} data-tip="Subject length — Keep the first line under 72">
          {subject}/72
        </span>
      </div>
      <textarea
        autoFocus
        placeholder={hasChatText ? "Commit message" : "Commit message — what changed, in one line"}
        value={message}
        onChange={(e) => setMessage(e.target.value)}
        data-testid="review-commit-message"
      />
      {drafted && <p className="review-commit-draft">Drafted from Claude's summary</p>}
      {staged > 0 ? (
        <p className="review-commit-scope">{staged === 1 ? "The staged file" : `The ${staged} staged files`} — what isn't staged stays out</p>
      ) : (
        (onlyReviewed || (reviewedCount > 0 && reviewedCount < total)) && (
          <label className="review-commit-scope">
            <input type="checkbox" checked={onlyReviewed} onChange={(e) => setOnlyReviewed(e.target.checked)} />
            {reviewedCount === 0 ? "Only reviewed files (none yet)" : `Only the ${reviewedCount} reviewed file${reviewedCount === 1 ? "" : "s"}`}
          </label>
        )
      )}
      <div className="review-commit-actions">
        <button className="quiet-lib-btn" onClick={onCancel}>
          Cancel
        </button>
        <button
          className="quiet-lib-btn is-accent"
          disabled={committing || !message.trim() || (staged === 0 && onlyReviewed && reviewedCount === 0)}
          onClick={onCommit}
          data-testid="review-commit"
        >
          {committing ? "Committing…" : staged ? `Commit ${staged} staged` : "Commit"}
        </button>
      </div>
    </div>
  );
}
