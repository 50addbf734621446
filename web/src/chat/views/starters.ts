// The starter buttons of an empty chat: the first one comes from the workspace's task board.
import { taskOrder, type Board } from "../../tasks/model";

export const STARTERS: Array<[string, string]> = [
  ["Explain this codebase", "Explain how this codebase is organized — the main parts, how they fit together, and where to start reading."],
  ["Find and fix a bug", "Find and fix this bug: "],
  ["Write tests for…", "Write tests for "],
  ["Review my changes", "Review my uncommitted changes — point out bugs, risky edits and anything I missed."],
];

const FIND_BUGS: [string, string] = ["Find bugs and log them", "Look through this codebase for bugs and log each one you find on the task board — don't fix them yet."];

/** The board's next open task that isn't blocked, in the board's own order, to work on; else finding bugs to log. */
export function boardStarter(board: Board | null | undefined): [string, string] {
  const next = (board?.tasks ?? []).filter((t) => t.status === "todo" || t.status === "in_progress").sort(taskOrder)[0];
  if (!next) return FIND_BUGS;
  return [`Work on #${next.num} ${next.title}`, `Work on task #${next.num} from the task board — read it with get_task first.`];
}
