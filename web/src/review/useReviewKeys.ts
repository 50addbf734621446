// The review's keys: files with j / k, hunks with n / p, lines picked with x and Shift+arrows,
// ticks, staging, the comment box, the commit, and Escape closing what is open, innermost first.
import { useEffect, type MutableRefObject, type RefObject } from "react";
import { useConfirm } from "../common/confirm";
import { focusIsLost } from "../common/focusTrap";
import { commandKey } from "../lib/keymap";
import { linesSignature, reviewRows, type ReviewFile } from "./diffModel";
import type { DiffView, Picks } from "./usePicks";

const CONTROL_KEYS = new Set(["Enter", " ", "ArrowUp", "ArrowDown", "ArrowLeft", "ArrowRight"]);

/** Whether a key belongs to the focused element itself: a button, link or control pressed or moved
 * with it, or a diff line moved over with a plain arrow (Shift with an arrow picks lines instead).
 * A chord with Ctrl, Alt or Super is never a control's own key: Ctrl+Enter commits from anywhere. */
function ownsKey(e: React.KeyboardEvent): boolean {
  const { target, key, shiftKey: shift } = e;
  if (!(target instanceof Element) || !CONTROL_KEYS.has(key) || e.ctrlKey || e.metaKey || e.altKey) return false;
  if (target.closest("button, a[href], select, [role=button], [role=radio], [role=tab], [role=switch], [role=checkbox], [role=menuitem]")) return true;
  return key.startsWith("Arrow") && !shift && target.matches("[data-testid=diff-row]");
}

/** What the keys act on: the view's state and its actions. */
export interface ReviewKeysOf {
  files: ReviewFile[];
  selected: number;
  select: (i: number) => void;
  file: ReviewFile | undefined;
  view: DiffView;
  current: number | null;
  setCurrent: (hunk: number | null) => void;
  /** Set when the hunk made current is to take the focus. */
  focusCurrent: MutableRefObject<boolean>;
  focusedRow: { hunk: number; row: number } | null;
  focusRow: (row: number) => void;
  marks: Map<string, string>;
  updateMarks: (next: Map<string, string>) => void;
  toggleReviewed: (f: ReviewFile) => void;
  picks: Picks | null;
  dropPicks: () => void;
  pickRows: (hunk: number, rows: number[], mode: "add") => void;
  togglePick: (hunk: number, row: number) => void;
  hunkEnd: (hunk: number) => number;
  stageFile: (f: ReviewFile) => void;
  stageHunk: (hunk: number | null, byKeys: boolean) => void;
  commentOpen: boolean;
  closeComment: () => void;
  toggleComment: (row: number) => void;
  keysShown: boolean;
  setKeysShown: (update: (shown: boolean) => boolean) => void;
  commitOpen: boolean;
  closeCommit: () => void;
  openCommit: () => void;
  commit: () => Promise<void>;
  close: () => void;
  /** The view, which keeps the focus where its keys are heard. */
  panel: RefObject<HTMLDivElement | null>;
  /** What can take the focused element away when it changes (a box closing, a reload). */
  focusTakers: readonly unknown[];
}

export function useReviewKeys(k: ReviewKeysOf) {
  const { files, selected, select, file, view, current, setCurrent, focusCurrent, focusedRow, focusRow, picks, panel } = k;

  // The commit box closing or a reload can take the focused element away; the focus stays in the
  // view, where Escape and the view's keys are heard.
  useEffect(() => {
    if (focusIsLost()) panel.current?.focus({ preventScroll: true });
  }, k.focusTakers);

  const moveHunk = (step: 1 | -1) => {
    if (!file) return;
    focusCurrent.current = true;
    const next = current === null ? (step === 1 ? 0 : view.hunks.length - 1) : current + step;
    if (next >= 0 && next < view.hunks.length) return setCurrent(next);
    for (let i = selected + step; i >= 0 && i < files.length; i += step) {
      const hunks = reviewRows(files[i]).hunks;
      if (hunks.length) {
        select(i);
        setCurrent(step === 1 ? 0 : hunks.length - 1);
        return;
      }
    }
    focusCurrent.current = false; // nowhere to go
  };

  /** "c": the focused row, else the first changed line after the current hunk, else any row that takes a comment. */
  const commentKey = () => {
    if (focusedRow) return k.toggleComment(focusedRow.row);
    const start = current === null ? 0 : view.hunks[current]?.row ?? 0;
    let row = view.rows.findIndex((r, i) => i > start && (r.kind === "add" || r.kind === "del"));
    if (row < 0) row = view.rows.findIndex((r) => r.kind === "add" || r.kind === "del" || r.kind === "ctx");
    if (row >= 0) k.toggleComment(row);
  };

  return (e: React.KeyboardEvent) => {
    if (useConfirm.getState().current || e.defaultPrevented) return;
    const inField = e.target instanceof HTMLTextAreaElement || e.target instanceof HTMLInputElement;
    // Enter, space and the arrows keep their meaning on a focused control or diff line.
    if (ownsKey(e)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      if (k.commentOpen) k.closeComment();
      else if (k.keysShown) k.setKeysShown(() => false);
      else if (k.commitOpen) k.closeCommit();
      else if (picks?.lines.length) k.dropPicks();
      else k.close();
      return;
    }
    if (e.key === "Enter" && commandKey(e)) {
      e.preventDefault();
      if (k.commitOpen) void k.commit();
      else k.openCommit();
      return;
    }
    if (inField || e.metaKey || e.ctrlKey || e.altKey) return;
    // A focused button takes its own Enter, space and arrows: "Stage hunk" pressed with Enter stages it.
    if (e.target instanceof HTMLButtonElement && (e.key === "Enter" || e.key === " " || e.key.startsWith("Arrow"))) return;
    if (e.shiftKey && (e.key === "ArrowDown" || e.key === "ArrowUp") && focusedRow) {
      e.preventDefault();
      const next = focusedRow.row + (e.key === "ArrowDown" ? 1 : -1);
      const inside = next > view.hunks[focusedRow.hunk].row && next < k.hunkEnd(focusedRow.hunk);
      k.pickRows(focusedRow.hunk, inside ? [focusedRow.row, next] : [focusedRow.row], "add");
      if (inside) focusRow(next);
      return;
    }
    const keys: Record<string, () => void> = {
      j: () => select(selected + 1),
      ArrowDown: () => select(selected + 1),
      k: () => select(selected - 1),
      ArrowUp: () => select(selected - 1),
      n: () => moveHunk(1),
      p: () => moveHunk(-1),
      r: () => file && k.toggleReviewed(file),
      s: () => (picks?.lines.length ? k.stageHunk(picks.hunk, true) : file && k.stageFile(file)),
      S: () => k.stageHunk(picks?.lines.length ? picks.hunk : current, true),
      "?": () => k.setKeysShown((v) => !v),
      c: commentKey,
      x: () => {
        if (focusedRow) return void k.togglePick(focusedRow.hunk, focusedRow.row);
        const start = current === null ? 0 : view.hunks[current]?.row ?? 0;
        const row = view.rows.findIndex((r, i) => i > start && (r.kind === "add" || r.kind === "del"));
        if (row < 0) return;
        const hunk = view.hunks.reduce((found, h, i) => (h.row < row ? i : found), -1);
        focusRow(row);
        k.togglePick(hunk, row);
      },
      Enter: () => {
        if (!file) return;
        const next = new Map(k.marks);
        next.set(file.path, linesSignature(file.lines));
        k.updateMarks(next);
        const after = files.findIndex((f, i) => i > selected && next.get(f.path) !== linesSignature(f.lines));
        if (after >= 0) select(after);
      },
    };
    const run = keys[e.key];
    if (run) {
      e.preventDefault();
      run();
    }
  };
}
