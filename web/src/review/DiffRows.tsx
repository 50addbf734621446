// A file's diff rows, unified or split: hunk headers with their stage and revert buttons, the
// picked lines, the failure of the last action on a hunk, and the comment box under its row.
import type { ReactNode } from "react";
import { keyLabel } from "../lib/keymap";
import { NOT_UTF8_HINT, NOT_UTF8_MARK, splitPairs, WHOLE_LABELS, type ReviewFile, type ReviewHunk, type ReviewRow } from "./diffModel";
import { plural } from "./words";

function stageTip(unstage: boolean, lines: boolean): string {
  if (lines) return unstage ? "Take the picked lines out of the next commit" : "Put the picked lines in the next commit";
  return unstage ? "Take this hunk out of the next commit" : "Put this hunk in the next commit";
}

function wholeTip(h: ReviewHunk, verb: string): string {
  const tip = `One change — ${verb} the whole file`;
  return h.whole === "new" ? `${tip}. Or pick lines in the gutter to ${verb} just those` : tip;
}

export interface DiffRowsProps {
  file: ReviewFile;
  rows: ReviewRow[];
  hunks: ReviewHunk[];
  labels: { row: number; side: string; hunks: number }[];
  split: boolean;
  current: number | null;
  picked: (hunk: number) => number[];
  /** The sentence of the last action that failed on one of these hunks. */
  failed: { hunk: number; text: string } | null;
  onGutterDown: (hunk: number, row: number, shift: boolean) => void;
  onGutterEnter: (hunk: number, row: number) => void;
  onFocusRow: (hunk: number, row: number) => void;
  onStage: (hunk: number) => void;
  onRevert: (hunk: number) => void;
  onDrop: () => void;
  commentRow: number | null;
  onComment: (row: number) => void;
  commentBox: ReactNode;
}

export function DiffRows(props: DiffRowsProps) {
  const { file, rows, hunks, labels, split, current, picked, failed, onGutterDown, onGutterEnter, onFocusRow, onStage, onRevert, onDrop, commentRow, onComment, commentBox } = props;
  const out: ReactNode[] = [];
  const byRow = new Map(hunks.map((h, i) => [h.row, i]));
  const labelAt = new Map(labels.map((l) => [l.row, l]));
  const rowsOfHunk = (start: number) => {
    const end = hunks.find((h) => h.row > start)?.row ?? rows.length;
    return rows.slice(start + 1, end).map((r, k) => ({ r, index: start + 1 + k }));
  };
  // In the split layout a context row stands on both halves of its pair: `half` keeps their keys apart.
  const line = (r: ReviewRow, index: number, hunkIndex: number, half = "") => {
    const h = hunks[hunkIndex];
    const isPicked = h && picked(hunkIndex).includes(index - h.row - 1);
    const changed = r.kind === "add" || r.kind === "del";
    return (
      <div
        key={`${index}${half}`}
        className={`diff-row is-${r.kind}${isPicked ? " is-picked" : ""}`}
        data-testid="diff-row"
        data-kind={r.kind}
        data-row={index}
        tabIndex={changed ? 0 : -1}
        onFocus={() => onFocusRow(hunkIndex, index)}
        onMouseEnter={(e) => changed && e.buttons === 1 && onGutterEnter(hunkIndex, index)}
        onClick={() => r.kind !== "note" && onComment(index)}
        onKeyDown={(e) => {
          if (e.target !== e.currentTarget || (e.key !== "Enter" && e.key !== " ") || e.shiftKey || e.metaKey || e.ctrlKey || e.altKey) return;
          e.preventDefault();
          e.stopPropagation();
          onComment(index);
        }}
      >
        <button
          className="diff-gutter"
          tabIndex={-1}
          disabled={!changed}
          data-testid="diff-gutter"
          onMouseDown={(e) => (e.preventDefault(), changed && onGutterDown(hunkIndex, index, e.shiftKey))}
          onClick={(e) => e.stopPropagation()}
        >
          <span>{r.oldNo ?? ""}</span>
          <span>{r.newNo ?? ""}</span>
          <span>{r.kind === "add" ? "+" : r.kind === "del" ? "−" : " "}</span>
        </button>
        <code>{r.text}</code>
        {r.text.includes(NOT_UTF8_MARK) && <span className="diff-row-hint">{NOT_UTF8_HINT}</span>}
      </div>
    );
  };
  rows.forEach((r, index) => {
    const label = labelAt.get(index);
    if (label) out.push(<div key={`l${index}`} className="diff-section">{label.side === "staged" ? "Staged" : "Not staged"} · {plural(label.hunks, "hunk")}</div>);
    if (r.kind !== "hunk") return;
    const i = byRow.get(index)!;
    const h = hunks[i];
    const n = picked(i).length;
    const what = n ? (n === 1 ? "1 line" : `${n} lines`) : "hunk";
    const unstage = h.side === "staged";
    const canRevert = (!h.whole || (n > 0 && h.whole === "new")) && (h.side === "unstaged" || file.xy[1] !== "D");
    out.push(
      <div key={`h${index}`} className={`diff-hunk${current === i ? " is-current" : ""}`} data-testid="diff-hunk">
        <code>{r.text.replace(/^@@[^@]*@@ ?/, "") || "···"}</code>
        {unstage && <span className="diff-staged-dot" data-tip="Staged">●</span>}
        {h.whole && h.whole !== "unsplit" && !n ? (
          <span className="diff-whole" data-tip={wholeTip(h, unstage ? "unstage" : "stage")}>
            {WHOLE_LABELS[h.whole]} · {unstage ? "unstage" : "stage"} it whole
          </span>
        ) : h.whole === "unsplit" ? null : (
          <button className="quiet-lib-btn" data-testid="diff-stage-hunk" data-tip={`${stageTip(unstage, n > 0)} (${keyLabel("⇧S")})`} onClick={() => onStage(i)}>
            {unstage ? "Unstage" : "Stage"} {what}
          </button>
        )}
        {canRevert && (
          <button
            className="quiet-lib-btn is-danger"
            data-testid="diff-revert-hunk"
            data-tip={`Throw away ${n ? "the picked lines" : "this hunk"}${unstage ? " — staged and on disk" : ""}. Undo from the notice`}
            onClick={() => onRevert(i)}
          >
            Revert {what}
          </button>
        )}
        {n > 0 && (
          <button className="quiet-link" data-tip={keyLabel("Esc")} onClick={onDrop}>
            Drop the picked lines
          </button>
        )}
      </div>,
    );
    if (failed?.hunk === i)
      out.push(
        <p key={`e${index}`} className="diff-hunk-error" role="alert" data-testid="diff-hunk-error">
          {failed.text}
        </p>,
      );
    const body = rowsOfHunk(index);
    const box = (rowIndexes: number[]) => commentRow !== null && rowIndexes.includes(commentRow) && out.push(<div key={`c${commentRow}`}>{commentBox}</div>);
    if (!split)
      body.forEach(({ r: row, index: k }) => {
        out.push(line(row, k, i));
        box([k]);
      });
    else {
      const indexOf = new Map(body.map(({ r: row, index: k }) => [row, k]));
      splitPairs(body.map(({ r: row }) => row)).forEach((pair, k) => {
        out.push(
          <div key={`p${index}-${k}`} className="diff-pair">
            {pair.left ? line(pair.left, indexOf.get(pair.left)!, i, "l") : <div key="l" className="diff-row is-blank" />}
            {pair.right ? line(pair.right, indexOf.get(pair.right)!, i, "r") : <div key="r" className="diff-row is-blank" />}
          </div>,
        );
        box([pair.left, pair.right].filter((r): r is ReviewRow => !!r).map((r) => indexOf.get(r)!));
      });
    }
  });
  return <div className={`diff-rows${split ? " is-split" : ""}`}>{out}</div>;
}
