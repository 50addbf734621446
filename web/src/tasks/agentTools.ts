// What the agent's in-app task tools do to a workspace's board: read it, and change it through the
// board queue as Claude, each change noting the chat it came from. The chat side's MCP server takes
// this object (its setTaskBoardAccess).
import { addTask, editTask, filterTasks, findTask, removeTask, taskLine, taskMarkdown, type Task, type TaskPatch } from "./model";
import { boardRootOf, changeBoard, readBoard } from "./tasksStore";

/** One task as the tools see it. */
export interface ToolTask {
  num: number;
  title: string;
  status: string;
  /** The board's one-line form "#<num> · <Kind> · <Priority> · <Status> — <title>". */
  line: string;
  blockedReason?: string;
}

export interface TaskFilter {
  status: string;
  kind?: string;
  text?: string;
}

/** What the tools need of a workspace's board; every change is recorded as the agent's, with the chat id. */
export interface TaskBoardAccess {
  /** Tasks matching the filter, most pressing first, and how many the board holds. */
  list(workspaceId: string, filter: TaskFilter): Promise<{ tasks: ToolTask[]; total: number }>;
  /** A task by "12", "#12" or id, with the board's full form of it. */
  get(workspaceId: string, ref: string): Promise<{ task: ToolTask; full: string } | null>;
  create(workspaceId: string, fields: Record<string, string>, chatId: string): Promise<ToolTask>;
  update(workspaceId: string, ref: string, patch: Record<string, string>, chatId: string): Promise<{ task: ToolTask; changes: string[] } | null>;
  remove(workspaceId: string, ref: string): Promise<ToolTask | null>;
}

const toolTask = (t: Task): ToolTask => ({ num: t.num, title: t.title, status: t.status, line: taskLine(t), ...(t.blockedReason ? { blockedReason: t.blockedReason } : {}) });

function rootOf(workspaceId: string): string {
  const root = boardRootOf(workspaceId);
  if (!root) throw new Error("This workspace has no folder, so it has no task board.");
  return root;
}

const now = () => new Date().toISOString();

export const taskBoardAccess = {
  async list(workspaceId: string, filter: { status: string; kind?: string; text?: string }) {
    const board = await readBoard(rootOf(workspaceId));
    return { tasks: filterTasks(board, filter).map(toolTask), total: board.tasks.length };
  },
  async get(workspaceId: string, ref: string) {
    const t = findTask(await readBoard(rootOf(workspaceId)), ref);
    return t ? { task: toolTask(t), full: taskMarkdown(t) } : null;
  },
  create(workspaceId: string, fields: Record<string, string>, chatId: string): Promise<ToolTask> {
    return changeBoard(
      rootOf(workspaceId),
      (b) => {
        const r = addTask(b, { title: fields.title ?? "", body: fields.body, kind: fields.kind, status: fields.status, priority: fields.priority }, "claude", now(), { chat: chatId });
        return { board: r.board, result: toolTask(r.task), touched: [r.task.id] };
      },
      "claude",
    );
  },
  update(workspaceId: string, ref: string, patch: Record<string, string>, chatId: string) {
    const p: TaskPatch = { title: patch.title, body: patch.body, kind: patch.kind, priority: patch.priority, status: patch.status, blockedReason: patch.blocked_reason, note: patch.note };
    return changeBoard(
      rootOf(workspaceId),
      (b) => {
        if (!findTask(b, ref)) return { board: b, result: null };
        const r = editTask(b, ref, p, "claude", now(), { chat: chatId });
        return { board: r.board, result: { task: toolTask(r.task), changes: r.changes }, touched: r.changes.length ? [r.task.id] : [] };
      },
      "claude",
    );
  },
  remove(workspaceId: string, ref: string) {
    return changeBoard(
      rootOf(workspaceId),
      (b) => {
        if (!findTask(b, ref)) return { board: b, result: null };
        const r = removeTask(b, ref);
        return { board: r.board, result: toolTask(r.task) };
      },
      "claude",
    );
  },
};
