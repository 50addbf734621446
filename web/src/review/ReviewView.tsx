// The review view: a folder's changed files, the selected file's diff, reviewed ticks, staging
// and reverting by file, hunk or picked lines, and the commit box.
import { useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { commands, type HunkCommand } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { request as confirm } from "../common/confirm";
import { useModal } from "../common/modal";
import { focusIsLost } from "../common/focusTrap";
import { useConfirm } from "../common/confirm";
import { commandKey, keyLabel } from "../lib/keymap";
import { useWorkspaceState } from "../state/workspaceState";
import { ensureGitSummary } from "../state/gitSummary";
import {
  COMMIT_TYPES,
  WHOLE_LABELS,
  changedForCommit,
  commitTypeOf,
  draftSubject,
  hunkPickable,
  isDeleted,
  linesSignature,
  NOT_UTF8_HINT,
  NOT_UTF8_MARK,
  reviewFiles,
  reviewRows,
  setCommitType,
  splitPairs,
  stagedChanged,
  type ReviewFile,
  type ReviewHunk,
  type ReviewRow,
  type Side,
} from "./diffModel";
import { forgetMarks, marksOf, setMarks, useReview } from "./reviewStore";
import { chatAgentLabel, chatOfFolder, commentMessage, draftCommitted, draftSource, focusChat, rowNumber, sendComment, useAttributedChatText } from "./reviewChat";
import { baseLabel } from "../state/sessionLabels";

interface Picks {
  path: string;
  hunk: number;
  lines: number[];
  /** The row a shift-press or a drag counts from. */
  anchor: number;
}

type PickMode = "toggle" | "add" | "remove";

interface Comment {
  path: string;
  row: number;
  draft: string;
}

/** Where an action failed, so its sentence shows there: on the hunk acted on, else on the file. */
interface Failure {
  path: string;
  hunk: { text: string; side: Side } | null;
  text: string;
}

const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);

/** The line index (after the header) of each row of a hunk, for the line commands. */
function lineIndex(hunk: ReviewHunk, row: number): number {
  return row - hunk.row - 1;
}

function refreshSummaries(cwd: string, wsId: string | null) {
  void ensureGitSummary(cwd, 0);
  const wsCwd = useWorkspaceState.getState().workspaces.find((w) => w.id === wsId)?.cwd;
  if (wsCwd && wsCwd !== cwd) void ensureGitSummary(wsCwd, 0);
}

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

export function ReviewView() {
  useModal();
  const { target, answer, error, loading, layout } = useReview();
  const cwd = target!.cwd;
  const wsName = useWorkspaceState((s) => s.workspaces.find((w) => w.id === target?.wsId)?.name);
  const files = useMemo(() => (answer ? reviewFiles(answer) : []), [answer]);
  const root = answer?.root ?? cwd;
  const [selected, setSelected] = useState(0);
  const [current, setCurrent] = useState<number | null>(null);
  const [picks, setPicks] = useState<Picks | null>(null);
  const [focusedRow, setFocusedRow] = useState<{ hunk: number; row: number } | null>(null);
  const [marks, setMarkState] = useState(() => marksOf(root));
  const [commitOpen, setCommitOpen] = useState(false);
  const [message, setMessage] = useState("");
  const [onlyReviewed, setOnlyReviewed] = useState(false);
  const [keysShown, setKeysShown] = useState(false);
  const [committing, setCommitting] = useState(false);
  const [comment, setComment] = useState<Comment | null>(null);
  // The drafted subject and the summary it came from.
  const [draft, setDraft] = useState<{ subject: string; from: string } | null>(null);
  const [failure, setFailure] = useState<Failure | null>(null);
  const busy = useRef(false);
  const panel = useRef<HTMLDivElement>(null);

  useEffect(() => setMarkState(marksOf(root)), [root]);
  useEffect(() => panel.current?.focus(), []);

  const file: ReviewFile | undefined = files[Math.min(selected, files.length - 1)];
  const view = useMemo(() => (file ? reviewRows(file) : { rows: [], hunks: [], labels: [] }), [file]);
  const reviewed = (f: ReviewFile) => marks.get(f.path) === linesSignature(f.lines);
  const reviewedCount = files.filter(reviewed).length;
  const stagedFiles = files.filter((f) => f.stage === "all" || f.stage === "part");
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

  const updateMarks = (next: Map<string, string>) => {
    setMarks(root, next);
    setMarkState(next);
  };
  const toggleReviewed = (f: ReviewFile) => {
    const next = new Map(marks);
    if (reviewed(f)) next.delete(f.path);
    else next.set(f.path, linesSignature(f.lines));
    updateMarks(next);
  };
  const select = (i: number) => {
    setSelected(Math.max(0, Math.min(files.length - 1, i)));
    setCurrent(null);
    setPicks(null);
    setFocusedRow(null);
    setComment(null);
  };

  // ---- actions

  /**
   * Runs one action at a time and reloads after it. A failed action shows its sentence in a notice
   * and `where` it was asked for; only `keep` failures (a hunk or file revert) leave the view as it was.
   */
  const act = async (run: () => Promise<unknown>, errorTitle: string, how: { after?: () => void; where?: Omit<Failure, "text">; keep?: boolean } = {}) => {
    if (busy.current) return;
    busy.current = true;
    setFailure(null);
    let failed = false;
    try {
      await run();
    } catch (e) {
      failed = true;
      const text = errorText(e);
      toast.error(errorTitle, text);
      if (how.where) setFailure({ ...how.where, text });
    } finally {
      busy.current = false;
      const reload = !(failed && how.keep) && useReview.getState().target?.cwd === cwd;
      if (reload) void open.load(how.after ? () => how.after!() : undefined);
    }
  };

  const stageFile = (f: ReviewFile) => {
    if (f.stage === "conflict") {
      return void toast.info("Resolve the conflict first", `${baseName(f.path)} has a merge conflict — resolve it, then stage it.`);
    }
    const unstage = f.stage === "all";
    void act(
      () => (unstage ? commands.gitUnstage(cwd, [f.path]) : commands.gitStage(cwd, [f.path])),
      unstage ? "Couldn't unstage" : "Couldn't stage",
      { where: { path: f.path, hunk: null } },
    );
  };

  const stageMany = (paths: string[], unstage: boolean) =>
    paths.length && void act(() => (unstage ? commands.gitUnstage(cwd, paths) : commands.gitStage(cwd, paths)), unstage ? "Couldn't unstage" : "Couldn't stage");

  const pickedFor = (i: number) => (picks && file && picks.path === file.path && picks.hunk === i && picks.lines.length ? picks.lines : null);

  const stageHunk = (i: number | null, byKeys = false) => {
    if (!file) return;
    if (file.stage === "conflict") return stageFile(file);
    if (i === null) {
      if (view.hunks.length !== 1) return void toast.info("Which hunk?", `Go to one with n / p (or a line in it), then press ${keyLabel("⇧S")}.`);
      i = 0;
    }
    const hunk = view.hunks[i];
    const unstage = hunk.side === "staged";
    const lines = pickedFor(i);
    const verb = unstage ? "Unstage" : "Stage";
    if (!lines && hunk.whole) {
      const lower = verb.toLowerCase();
      if (hunk.whole === "unsplit") {
        return void toast.info(`${verb} the whole file`, `This diff doesn't say which hunks are staged — press s to ${lower} the file.`);
      }
      return void toast.info(`${WHOLE_LABELS[hunk.whole]} — ${lower} it whole`, `Its changes go in or out of the commit as one — press s to ${lower} the file.`);
    }
    const command: HunkCommand = lines ? (unstage ? "git_unstage_lines" : "git_stage_lines") : unstage ? "git_unstage_hunk" : "git_stage_hunk";
    const sameSideBefore = view.hunks.slice(0, i).filter((h) => h.side === hunk.side).length;
    setPicks(null);
    void act(
      () => commands.gitHunk(command, { cwd, path: file.path, hunk: hunk.text, ...(lines ? { lines } : {}) }),
      unstage ? (lines ? "Couldn't unstage the lines" : "Couldn't unstage the hunk") : lines ? "Couldn't stage the lines" : "Couldn't stage the hunk",
      {
        where: { path: file.path, hunk: { text: hunk.text, side: hunk.side } },
        after: () => {
          // Keep the place: the hunk at the same position of that side, or its last one.
          const fresh = reviewFiles(useReview.getState().answer!).find((f) => f.path === file.path);
          if (!fresh) return setCurrent(null);
          const after = reviewRows(fresh).hunks;
          const side = after.map((h, k) => [h, k] as const).filter(([h]) => h.side === hunk.side);
          const pick = side[Math.min(sameSideBefore, side.length - 1)];
          focusCurrent.current = byKeys;
          setCurrent(pick ? pick[1] : null);
        },
      },
    );
  };

  const revertHunk = (i: number) => {
    if (!file) return;
    const hunk = view.hunks[i];
    const lines = pickedFor(i);
    const staged = hunk.side === "staged";
    const args = { cwd, path: file.path, hunk: hunk.text, ...(lines ? { lines } : {}), ...(staged ? { staged: true } : {}) };
    const command: HunkCommand = lines ? "git_revert_lines" : "git_revert_hunk";
    setPicks(null);
    void act(
      async () => {
        await commands.gitHunk(command, args);
        const wsId = target!.wsId;
        refreshSummaries(cwd, wsId);
        toast.push({
          kind: "success",
          title: lines ? (lines.length === 1 ? "Line reverted" : `${lines.length} lines reverted`) : "Hunk reverted",
          body: baseName(file.path),
          duration: 7000,
          action: {
            label: "Undo",
            run: () =>
              void commands
                .gitHunk(command, { ...args, undo: true })
                .then(() => refreshSummaries(cwd, wsId))
                .catch((e) => toast.error("Couldn't undo", errorText(e)))
                .finally(() => void useReview.getState().load()),
          },
        });
      },
      lines ? "Couldn't revert the lines" : "Couldn't revert the hunk",
      { where: { path: file.path, hunk: { text: hunk.text, side: hunk.side } }, keep: !lines },
    );
  };

  const revertFile = async (f: ReviewFile) => {
    const isNew = f.xy === "??" || f.xy.startsWith("A");
    const name = baseName(f.path);
    const ok = await confirm(
      isNew
        ? { title: `Delete ${name}?`, message: "It's a new file — reverting deletes it.", confirmLabel: "Delete file", danger: true }
        : { title: `Revert ${name}?`, message: "Its changes are thrown away and it goes back to the last commit.", confirmLabel: "Revert file", danger: true },
    );
    if (!ok) return;
    void act(
      async () => {
        await commands.gitRevertFile(cwd, f.path);
        refreshSummaries(cwd, target!.wsId);
      },
      "Couldn't revert",
      { where: { path: f.path, hunk: null }, keep: true },
    );
  };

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
  const focusRow = (row: number, preventScroll = false) => panel.current?.querySelector<HTMLElement>(`[data-row="${row}"]`)?.focus({ preventScroll });
  // After n / p, or a stage action from the keyboard: the current hunk at the top, focus on its first changed line.
  const focusCurrent = useRef(false);
  useEffect(() => {
    if (!focusCurrent.current || current === null || !view.hunks[current]) return;
    focusCurrent.current = false;
    const start = view.hunks[current].row;
    panel.current?.querySelectorAll<HTMLElement>('[data-testid="diff-hunk"]')[current]?.scrollIntoView({ block: "start" });
    const row = view.rows.findIndex((r, i) => i > start && (r.kind === "add" || r.kind === "del"));
    if (row >= 0) focusRow(row, true);
  }, [current, view]);
  const hunkEnd = (i: number) => (i + 1 < view.hunks.length ? view.hunks[i + 1].row : view.rows.length);

  const openCommit = () => {
    if (!files.length) return;
    const summary = chatText ? draftSource(root, chat?.id ?? null) : null;
    if (!message.trim() && summary) {
      const drafted = draftSubject(summary, 72);
      setMessage(drafted);
      setDraft({ subject: drafted, from: summary });
    }
    setOnlyReviewed(reviewedCount > 0 && reviewedCount < files.length);
    setCommitOpen(true);
  };

  const toggleComment = (row: number) =>
    setComment((c) => (c && file && c.path === file.path && c.row === row ? null : file ? { path: file.path, row, draft: "" } : null));

  const sendTheComment = () => {
    if (!comment || !comment.draft.trim()) return;
    const row = view.rows[comment.row];
    if (!row) return setComment(null);
    const sent = sendComment(target!.wsId, root, commentMessage(comment.path, row, comment.draft));
    setComment(null);
    if (!sent) return;
    const n = rowNumber(row);
    toast.push({
      kind: "success",
      title: `Sent to ${agent}`,
      body: `${baseName(comment.path)}${n !== null ? `:${n}` : ""}`,
      duration: 5000,
      action: {
        label: "Open chat",
        run: () => {
          open.close(false);
          focusChat(sent);
        },
      },
    });
  };

  /** "c": the focused row, else the first changed line after the current hunk, else any row that takes a comment. */
  const commentKey = () => {
    if (focusedRow) return toggleComment(focusedRow.row);
    const start = current === null ? 0 : view.hunks[current]?.row ?? 0;
    let row = view.rows.findIndex((r, i) => i > start && (r.kind === "add" || r.kind === "del"));
    if (row < 0) row = view.rows.findIndex((r) => r.kind === "add" || r.kind === "del" || r.kind === "ctx");
    if (row >= 0) toggleComment(row);
  };

  const commit = async () => {
    if (committing || !message.trim()) return;
    const withStaged = stagedFiles.length > 0;
    const chosen = withStaged ? [] : onlyReviewed ? files.filter(reviewed).map((f) => f.path) : files.map((f) => f.path);
    if (!withStaged && onlyReviewed && chosen.length === 0) {
      return void toast.error("Nothing reviewed yet", "Tick off the files to commit, or untick “Only reviewed”.");
    }
    setCommitting(true);
    try {
      const fresh = await commands.gitChanges(cwd);
      if (useReview.getState().target?.cwd !== cwd) return;
      const freshFiles = reviewFiles(fresh);
      const changed = withStaged ? stagedChanged(files, freshFiles) : changedForCommit(files, freshFiles, chosen, !onlyReviewed);
      if (changed.length) {
        open.show(fresh);
        toast.info(
          "Changed since you looked — review again",
          changed.length === 1 ? `${baseName(changed[0])} changed while you were reviewing.` : `${changed.length} files changed while you were reviewing.`,
        );
        return;
      }
      const made = await commands.gitCommit(cwd, message, withStaged ? { staged: true } : { paths: chosen });
      toast.success(`Committed ${made.sha}`, made.summary);
      if (draft) draftCommitted(root, draft.from);
      setCommitOpen(false);
      setMessage("");
      setDraft(null);
      if (!withStaged) {
        forgetMarks(root);
        setMarkState(new Map());
      }
      void open.load();
      refreshSummaries(cwd, target!.wsId);
    } catch (e) {
      toast.error("Commit failed", errorText(e));
    } finally {
      setCommitting(false);
    }
  };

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

  // ---- keys

  // The commit box closing or a reload can take the focused element away; the focus stays in the
  // view, where Escape and the view's keys are heard.
  useEffect(() => {
    if (focusIsLost()) panel.current?.focus({ preventScroll: true });
  }, [commitOpen, answer, comment]);

  const onKey = (e: React.KeyboardEvent) => {
    if (useConfirm.getState().current || e.defaultPrevented) return;
    const inField = e.target instanceof HTMLTextAreaElement || e.target instanceof HTMLInputElement;
    // Enter, space and the arrows keep their meaning on a focused control or diff line.
    if (ownsKey(e)) return;
    if (e.key === "Escape") {
      e.preventDefault();
      if (comment) setComment(null);
      else if (keysShown) setKeysShown(false);
      else if (commitOpen) setCommitOpen(false);
      else if (picks?.lines.length) setPicks(null);
      else open.close();
      return;
    }
    if (e.key === "Enter" && commandKey(e)) {
      e.preventDefault();
      if (commitOpen) void commit();
      else openCommit();
      return;
    }
    if (inField || e.metaKey || e.ctrlKey || e.altKey) return;
    // A focused button takes its own Enter, space and arrows: "Stage hunk" pressed with Enter stages it.
    if (e.target instanceof HTMLButtonElement && (e.key === "Enter" || e.key === " " || e.key.startsWith("Arrow"))) return;
    if (e.shiftKey && (e.key === "ArrowDown" || e.key === "ArrowUp") && focusedRow) {
      e.preventDefault();
      const next = focusedRow.row + (e.key === "ArrowDown" ? 1 : -1);
      const inside = next > view.hunks[focusedRow.hunk].row && next < hunkEnd(focusedRow.hunk);
      pickRows(focusedRow.hunk, inside ? [focusedRow.row, next] : [focusedRow.row], "add");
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
      r: () => file && toggleReviewed(file),
      s: () => (picks?.lines.length ? stageHunk(picks.hunk, true) : file && stageFile(file)),
      S: () => stageHunk(picks?.lines.length ? picks.hunk : current, true),
      "?": () => setKeysShown((v) => !v),
      c: commentKey,
      x: () => {
        if (focusedRow) return togglePick(focusedRow.hunk, focusedRow.row);
        const start = current === null ? 0 : view.hunks[current]?.row ?? 0;
        const row = view.rows.findIndex((r, i) => i > start && (r.kind === "add" || r.kind === "del"));
        if (row < 0) return;
        const hunk = view.hunks.reduce((found, h, i) => (h.row < row ? i : found), -1);
        focusRow(row);
        togglePick(hunk, row);
      },
      Enter: () => {
        if (!file) return;
        const next = new Map(marks);
        next.set(file.path, linesSignature(file.lines));
        updateMarks(next);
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

  // ---- rendering

  const failureHere = failure && file && failure.path === file.path ? failure : null;
  const failedHunk = failureHere?.hunk ? view.hunks.findIndex((h) => h.text === failureHere.hunk!.text && h.side === failureHere.hunk!.side) : -1;
  const reviewedToStage = files.filter((f) => reviewed(f) && f.stage !== "all" && f.stage !== "conflict").map((f) => f.path);
  const footPicks = picks && file && picks.path === file.path && picks.lines.length ? picks : null;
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
            onClick={() => select(i)}
          >
            <button
              className={`review-check${reviewed(f) ? " is-on" : ""}`}
              data-tip={reviewed(f) ? "Mark not reviewed" : "Mark reviewed"}
              aria-label={reviewed(f) ? "Mark not reviewed" : "Mark reviewed"}
              onClick={(e) => (e.stopPropagation(), toggleReviewed(f))}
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
            <StageBox f={f} onClick={() => stageFile(f)} />
          </li>
        ))}
      </ul>
    );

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
                setFailure(null);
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
          <aside className="review-side">
            {answer?.isRepo && files.length > 0 && (
              <div className="review-progress">
                <span>
                  {reviewedCount} of {files.length}
                  {truncated} reviewed
                </span>
                <progress aria-label="Reviewed" max={files.length} value={reviewedCount} />
                <span className="review-links">
                  {stagedFiles.length > 0 && <span>{stagedFiles.length} staged</span>}
                  {reviewedCount > 0 && (
                    <button
                      className="quiet-link"
                      data-tip="Stage the files you've ticked off"
                      data-tip-sub={plural(reviewedToStage.length, "file")}
                      onClick={() => stageMany(reviewedToStage, false)}
                    >
                      Stage reviewed
                    </button>
                  )}
                  <button
                    className="quiet-link"
                    data-testid="review-stage-all"
                    onClick={() =>
                      stageMany(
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
          <section className="review-diff" data-testid="review-diff">
            {answer && !answer.isRepo && <Empty title="Not a git repository" line="This folder isn't a git repository." />}
            {answer?.isRepo && !files.length && (
              <Empty title="Nothing to review" line="The working tree is clean.">
                {chat && (
                  <button className="quiet-lib-btn" onClick={backToChat}>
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
                  {reviewed(file) && <span className="review-chip">Reviewed</span>}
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
                    split={layout === "split"}
                    current={current}
                    picked={(i) => pickedFor(i) ?? []}
                    failed={failedHunk >= 0 ? { hunk: failedHunk, text: failureHere!.text } : null}
                    onGutterDown={gutterDown}
                    onGutterEnter={gutterEnter}
                    onFocusRow={(hunk, row) => {
                      setFocusedRow({ hunk, row });
                      setCurrent(hunk);
                    }}
                    onStage={stageHunk}
                    onRevert={revertHunk}
                    onDrop={() => setPicks(null)}
                    commentRow={comment && comment.path === file.path ? comment.row : null}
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
                )}
              </>
            )}
          </section>
        </div>
        {commitOpen && (
          <CommitBox
            message={message}
            setMessage={setMessage}
            staged={stagedFiles.length}
            reviewedCount={reviewedCount}
            total={files.length}
            onlyReviewed={onlyReviewed}
            setOnlyReviewed={setOnlyReviewed}
            committing={committing}
            onCommit={() => void commit()}
            onCancel={() => setCommitOpen(false)}
            drafted={draft !== null && message === draft.subject}
            hasChatText={!!chatText}
          />
        )}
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
              <button className="quiet-lib-btn is-danger" onClick={() => void revertFile(file)} data-testid="review-revert-file">
                Revert file
              </button>
              {file.stage !== "conflict" && (
                <button className="quiet-lib-btn" onClick={() => (footPicks ? stageHunk(footPicks.hunk) : stageFile(file))} data-testid="review-stage-file">
                  {footPicks
                    ? `${view.hunks[footPicks.hunk]?.side === "staged" ? "Unstage" : "Stage"} ${footPicks.lines.length === 1 ? "1 line" : `${footPicks.lines.length} lines`}`
                    : file.stage === "all"
                      ? "Unstage file"
                      : "Stage file"}
                </button>
              )}
              <button className="quiet-lib-btn" onClick={() => toggleReviewed(file)}>
                {reviewed(file) ? "Reviewed" : "Mark reviewed"}
              </button>
            </>
          )}
          {!commitOpen && (
            <button className="quiet-lib-btn is-accent" disabled={!files.length} onClick={openCommit} data-testid="review-commit-open">
              {stagedFiles.length ? `Commit ${stagedFiles.length} staged` : "Commit"}
            </button>
          )}
        </footer>
        {keysShown && <KeysPanel />}
      </div>
    </div>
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

function Empty({ title, line, children }: { title: string; line: string; children?: ReactNode }) {
  return (
    <div className="review-empty-state">
      <h2>{title}</h2>
      <p>{line}</p>
      {children}
    </div>
  );
}

function stageTip(unstage: boolean, lines: boolean): string {
  if (lines) return unstage ? "Take the picked lines out of the next commit" : "Put the picked lines in the next commit";
  return unstage ? "Take this hunk out of the next commit" : "Put this hunk in the next commit";
}

function wholeTip(h: ReviewHunk, verb: string): string {
  const tip = `One change — ${verb} the whole file`;
  return h.whole === "new" ? `${tip}. Or pick lines in the gutter to ${verb} just those` : tip;
}

interface CommentBoxProps {
  agent: string;
  line: number | null;
  chatName: string | null;
  draft: string;
  setDraft: (d: string) => void;
  onSend: () => void;
  onCancel: () => void;
}

function CommentBox({ agent, line, chatName, draft, setDraft, onSend, onCancel }: CommentBoxProps) {
  // The whole box in sight, its buttons too, not only the text field that takes the focus.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.scrollIntoView?.({ block: "nearest" }), []);
  return (
    <div className="review-comment" data-testid="review-comment" ref={box} onClick={(e) => e.stopPropagation()}>
      <div className="review-comment-head">
        Ask {agent} to change this{line !== null ? ` · line ${line}` : ""} <span className="review-folder">→ {chatName ?? "a new chat"}</span>
      </div>
      <textarea
        autoFocus
        placeholder={`Tell ${agent} what to change here…`}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
          e.preventDefault();
          onSend();
        }}
        data-testid="review-comment-draft"
      />
      <div className="review-comment-actions">
        <span className="review-hints">{keyLabel("⇧↵")} new line</span>
        <button className="quiet-lib-btn" onClick={onCancel}>
          Cancel
        </button>
        <button className="quiet-lib-btn is-accent" disabled={!draft.trim()} onClick={onSend} data-testid="review-comment-send">
          Send to {agent}
        </button>
      </div>
    </div>
  );
}

interface DiffRowsProps {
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

function DiffRows(props: DiffRowsProps) {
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

function CommitBox(props: CommitBoxProps) {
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

function KeysPanel() {
  // Each key in the page's glyphs, named for this platform by the one key-label helper.
  const keys: [string[], string][] = [
    [["j", "k"], "next / previous file"],
    [["n", "p"], "next / previous hunk"],
    [["c"], "ask the chat's agent about this line"],
    [["r"], "reviewed / not"],
    [["s"], "stage / unstage the file"],
    [["⇧S"], "stage / unstage the hunk"],
    [["x"], "pick a line to stage"],
    [["⇧↑", "⇧↓"], "pick the next lines too"],
    [["↵"], "reviewed, next file"],
    [["⌘↵"], "commit"],
    [["Esc"], "drop the picks / close"],
  ];
  return (
    <div className="review-keys" data-testid="review-keys">
      <h3>Keyboard</h3>
      <dl>
        {keys.map(([glyphs, v]) => (
          <div key={v}>
            <dt>{glyphs.map(keyLabel).join("  ")}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
