// What the review does to the folder: stage and unstage a file, files, a hunk or picked lines, and
// revert them, one action at a time, each followed by a reload; a failure's sentence shows where
// it was asked for.
import { useRef, useState, type MutableRefObject } from "react";
import { commands, type HunkCommand } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { request as confirm } from "../common/confirm";
import { keyLabel } from "../lib/keymap";
import { useWorkspaceState } from "../state/workspaceState";
import { ensureGitSummary } from "../state/gitSummary";
import { reviewFiles, reviewRows, WHOLE_LABELS, type ReviewFile, type Side } from "./diffModel";
import { useReview } from "./reviewStore";
import type { DiffView } from "./usePicks";
import { baseName } from "./words";

/** Where an action failed, so its sentence shows there: on the hunk acted on, else on the file. */
export interface Failure {
  path: string;
  hunk: { text: string; side: Side } | null;
  text: string;
}

export function refreshSummaries(cwd: string, wsId: string | null) {
  void ensureGitSummary(cwd, 0);
  const wsCwd = useWorkspaceState.getState().workspaces.find((w) => w.id === wsId)?.cwd;
  if (wsCwd && wsCwd !== cwd) void ensureGitSummary(wsCwd, 0);
}

interface ActionsOf {
  cwd: string;
  wsId: string | null;
  file: ReviewFile | undefined;
  view: DiffView;
  pickedFor: (hunk: number) => number[] | null;
  dropPicks: () => void;
  setCurrent: (hunk: number | null) => void;
  /** Set when the hunk kept after an action is to take the focus (the action came from the keyboard). */
  focusCurrent: MutableRefObject<boolean>;
}

export function useReviewActions({ cwd, wsId, file, view, pickedFor, dropPicks, setCurrent, focusCurrent }: ActionsOf) {
  const [failure, setFailure] = useState<Failure | null>(null);
  const busy = useRef(false);
  const open = useReview.getState();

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
    dropPicks();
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
    dropPicks();
    void act(
      async () => {
        await commands.gitHunk(command, args);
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
        refreshSummaries(cwd, wsId);
      },
      "Couldn't revert",
      { where: { path: f.path, hunk: null }, keep: true },
    );
  };

  return { failure, setFailure, stageFile, stageMany, stageHunk, revertHunk, revertFile };
}
