// What the title bar's Tasks link and waiting button show, from the board, its run and the sessions.
import type { Board } from "./model";
import { isGoing, type BoardRun } from "./runModel";

export interface TasksLink {
  /** The run's "<i>/<n>" while the agent works through the board, else the open count ("" for none). */
  count: string;
  running: boolean;
  bugs: boolean;
  tip: string;
}

/** The board's tasks not done, and how many of those are bugs. */
export function openTasks(board: Board | null | undefined): { open: number; bugs: number } {
  const open = board?.tasks.filter((t) => t.status !== "done") ?? [];
  return { open: open.length, bugs: open.filter((t) => t.kind === "bug").length };
}

export function tasksLink(board: Board | null | undefined, run: BoardRun | null | undefined): TasksLink {
  if (run && isGoing(run)) {
    const n = run.queue.length;
    const i = Math.min(Math.max(run.index + 1, 1), n);
    return { count: `${i}/${n}`, running: true, bugs: false, tip: `Tasks — Claude is working through them (${i} of ${n})` };
  }
  const { open, bugs } = openTasks(board);
  if (!open) return { count: "", running: false, bugs: false, tip: "Tasks — this project's bugs, features and to-dos" };
  const tip = `Tasks — ${open} open${bugs ? `, ${bugs} ${bugs === 1 ? "bug" : "bugs"}` : ""}`;
  return { count: String(open), running: false, bugs: bugs > 0, tip };
}

/** The sessions the waiting button counts: those marked waiting, then chats asking for permission without a mark. */
export function waitingSessions<S extends { id: string }>(sessions: readonly S[], marked: Record<string, unknown>, asks: (id: string) => number): { marked: S[]; asking: S[] } {
  return {
    marked: sessions.filter((s) => s.id in marked),
    asking: sessions.filter((s) => !(s.id in marked) && asks(s.id) > 0),
  };
}
