// The lines picked in a hunk to stage or revert alone: picked with x, a click or a drag in the
// gutter, Shift to extend from the anchor.
import { useEffect, useRef, useState } from "react";
import { toast } from "../common/toasts";
import { keyLabel } from "../lib/keymap";
import { hunkPickable, WHOLE_LABELS, type ReviewFile, type ReviewHunk, type reviewRows } from "./diffModel";

export interface Picks {
  path: string;
  hunk: number;
  lines: number[];
  /** The row a shift-press or a drag counts from. */
  anchor: number;
}

type PickMode = "toggle" | "add" | "remove";

export type DiffView = ReturnType<typeof reviewRows>;

/** The line index (after the header) of each row of a hunk, for the line commands. */
function lineIndex(hunk: ReviewHunk, row: number): number {
  return row - hunk.row - 1;
}

export function usePicks(file: ReviewFile | undefined, view: DiffView, setCurrent: (hunk: number) => void) {
  const [picks, setPicks] = useState<Picks | null>(null);

  /** The lines picked in hunk `i` of the file shown, or null when none are. */
  const pickedFor = (i: number) => (picks && file && picks.path === file.path && picks.hunk === i && picks.lines.length ? picks.lines : null);
  const hunkEnd = (i: number) => (i + 1 < view.hunks.length ? view.hunks[i + 1].row : view.rows.length);

  /**
   * Picks or drops the changed rows given: "toggle" drops them when all are picked, else adds them,
   * and makes the first the anchor. Answers whether they are now picked, or null when the hunk
   * doesn't allow picking.
   */
  const pickRows = (hunkIndex: number, rows: number[], mode: PickMode = "toggle"): boolean | null => {
    if (!file) return null;
    const hunk = view.hunks[hunkIndex];
    if (!hunkPickable(view.rows, view.hunks, hunkIndex)) {
      if (hunk.whole) toast.info(`${WHOLE_LABELS[hunk.whole]} — its lines go together`, "Stage or revert the whole file (s).");
      else toast.info("These lines can't be picked one by one", `Stage the hunk (${keyLabel("⇧S")}) or the file (s) instead.`);
      return null;
    }
    const indexes = rows.filter((r) => view.rows[r]?.kind === "add" || view.rows[r]?.kind === "del").map((r) => lineIndex(hunk, r));
    const mine = picks && picks.path === file.path && picks.hunk === hunkIndex ? picks : null;
    const same = mine?.lines ?? [];
    const remove = mode === "remove" || (mode === "toggle" && indexes.every((i) => same.includes(i)));
    const lines = remove ? same.filter((l) => !indexes.includes(l)) : [...new Set([...same, ...indexes])].sort((a, b) => a - b);
    setPicks({ path: file.path, hunk: hunkIndex, lines, anchor: mode === "toggle" || !mine ? rows[0] : mine.anchor });
    setCurrent(hunkIndex);
    return !remove;
  };
  /** The changed rows of a hunk from one row to another, both included. */
  const rowsBetween = (hunkIndex: number, from: number, to: number) => {
    const out: number[] = [];
    const first = Math.max(Math.min(from, to), view.hunks[hunkIndex].row + 1);
    for (let r = first; r <= Math.max(from, to) && r < hunkEnd(hunkIndex); r++) if (view.rows[r].kind === "add" || view.rows[r].kind === "del") out.push(r);
    return out;
  };
  // A press in the gutter toggles its line; moving on with the button held does the same to the rows passed over.
  const drag = useRef<{ hunk: number; anchor: number; mode: PickMode } | null>(null);
  useEffect(() => {
    const up = () => (drag.current = null);
    window.addEventListener("mouseup", up);
    return () => window.removeEventListener("mouseup", up);
  }, []);
  const gutterDown = (hunkIndex: number, row: number, shift: boolean) => {
    const anchor = picks && file && picks.path === file.path && picks.hunk === hunkIndex ? picks.anchor : null;
    if (shift && anchor !== null) return void pickRows(hunkIndex, rowsBetween(hunkIndex, anchor, row), "add");
    const added = pickRows(hunkIndex, [row]);
    drag.current = added === null ? null : { hunk: hunkIndex, anchor: row, mode: added ? "add" : "remove" };
  };
  const gutterEnter = (hunkIndex: number, row: number) => {
    const d = drag.current;
    if (d && d.hunk === hunkIndex) pickRows(hunkIndex, rowsBetween(hunkIndex, d.anchor, row), d.mode);
  };
  const togglePick = (hunkIndex: number, row: number) => pickRows(hunkIndex, [row]);

  return { picks, setPicks, pickedFor, hunkEnd, pickRows, gutterDown, gutterEnter, togglePick };
}
