// The review view's target, answer and marks: which folder is under review, the last answer
// applied, and the files the user ticked off (by the signature of their diff lines).
import { create } from "zustand";
import { commands, type GitChanges } from "../ipc/commands";
import { rememberFocus } from "../common/focusTrap";
import { readRaw, writeRaw } from "../lib/storage";

export interface ReviewTarget {
  cwd: string;
  wsId: string | null;
}

export type Layout = "unified" | "split";
export const LAYOUT_KEY = "caldrow.review.mode";

interface ReviewState {
  target: ReviewTarget | null;
  answer: GitChanges | null;
  error: string | null;
  loading: boolean;
  layout: Layout;
  open(target: ReviewTarget): void;
  /** Closes the view; the focus goes back where it was unless `restoreFocus` is false. */
  close(restoreFocus?: boolean): void;
  load(then?: (answer: GitChanges) => void): Promise<void>;
  show(answer: GitChanges): void;
  setLayout(layout: Layout): void;
}

let request = 0;
// Set while the view is open: opened again meanwhile (from the palette above it, for another
// folder), the view still gives the focus back to where it first came from.
let giveFocusBack: (() => void) | null = null;

export const useReview = create<ReviewState>()((set, get) => ({
  target: null,
  answer: null,
  error: null,
  loading: false,
  layout: readRaw(LAYOUT_KEY) === "split" ? "split" : "unified",
  open(target) {
    giveFocusBack ??= rememberFocus(".review-overlay");
    set({ target, answer: null, error: null });
    void get().load();
  },
  close(restoreFocus = true) {
    request++;
    set({ target: null, loading: false });
    if (restoreFocus) giveFocusBack?.();
    giveFocusBack = null;
  },
  async load(then) {
    const target = get().target;
    if (!target) return;
    const mine = ++request;
    set({ loading: true });
    try {
      const answer = await commands.gitChanges(target.cwd);
      if (mine !== request) return;
      set({ answer, error: null });
      then?.(answer);
    } catch (e) {
      if (mine === request) set({ error: String(e) });
    } finally {
      if (mine === request) set({ loading: false });
    }
  },
  show(answer) {
    request++;
    set({ answer, loading: false });
  },
  setLayout(layout) {
    writeRaw(LAYOUT_KEY, layout);
    set({ layout });
  },
}));

/** Reviewed marks: repository root → path → signature of the lines the user ticked off. */
const marks = new Map<string, Map<string, string>>();

export function marksOf(root: string): Map<string, string> {
  return marks.get(root) ?? new Map();
}

export function setMarks(root: string, next: Map<string, string>): void {
  marks.set(root, next);
}

export function forgetMarks(root: string): void {
  marks.delete(root);
}
