// Handing one task to the agent (in the workspace's chat, or in a chat and worktree of its own) and
// counting what the agent's turns on it cost.
import { toast } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import { recordTaskSpend } from "../usage/spend";
import { useWorkspaceState } from "../state/workspaceState";
import { boardAgent, scheduleKeys, type TurnReport } from "./agentSeam";
import { findTask, lastTaskChat, type Task } from "./model";
import { isGoing, taskWorkPrompt, worktreeChatTitle, worktreeTaskPrompt } from "./runModel";
import { boardRootOf, readBoard } from "./tasksStore";
import { useBoardRuns } from "./boardRuns";

interface Registration {
  workspaceId: string;
  taskId: string;
  runId: string;
  skip: boolean;
}

const registrations = new Map<string, Registration>();
let counter = 0;
let watching: (() => void) | null = null;

const workspaceName = (id: string) => useWorkspaceState.getState().workspaces.find((w) => w.id === id)?.name ?? "";
const closeBoardView = () => emitPageEvent("close-tasks");

export function registerTaskWork(chatId: string, workspaceId: string, taskId: string, now = Date.now()): void {
  const agent = boardAgent();
  watching ??= agent.onTurnEnd((t) => void turnEndedForWork(t));
  registrations.set(chatId, { workspaceId, taskId, runId: `work-${now.toString(36)}-${++counter}`, skip: agent.chat(chatId)?.phase === "working" });
}

export async function turnEndedForWork(t: TurnReport): Promise<void> {
  const run = Object.values(useBoardRuns.getState().runs).find((r) => r.sessionId === t.chatId && isGoing(r) && r.inTurn);
  if (run) {
    // The serial run counts its own turns.
    registrations.delete(t.chatId);
    return;
  }
  const reg = registrations.get(t.chatId);
  if (!reg) return;
  if (reg.skip) {
    reg.skip = false;
    return;
  }
  if (t.spend) recordTaskSpend(reg.workspaceId, reg.taskId, t.spend, reg.runId);
  const root = boardRootOf(reg.workspaceId);
  let finished = !root;
  if (root) {
    try {
      const task = findTask(await readBoard(root), reg.taskId);
      finished = !task || (task.status !== "todo" && task.status !== "in_progress");
    } catch {
      finished = false;
    }
  }
  if (finished && registrations.get(t.chatId) === reg) registrations.delete(t.chatId);
}

/** The chat a task goes to: the one it was last worked in, the focused one, the workspace's first, or a new one. */
function chatFor(workspaceId: string, task: Task): string {
  const agent = boardAgent();
  const chats = agent.chatsOf(workspaceId);
  const last = lastTaskChat(task);
  const focused = agent.focusedChat();
  const found = chats.find((c) => c.id === last) ?? chats.find((c) => c.id === focused) ?? chats[0];
  return found?.id ?? agent.newChat(workspaceId, boardRootOf(workspaceId) ?? "", false);
}

export function workOnTask(workspaceId: string, task: Task, toFront: boolean): void {
  const agent = boardAgent();
  const chat = chatFor(workspaceId, task);
  if (toFront) {
    closeBoardView();
    emitPageEvent("open-workspace", { id: workspaceId });
    agent.focusChat(chat);
  }
  registerTaskWork(chat, workspaceId, task.id);
  agent.send(chat, taskWorkPrompt(task.num));
  if (!toFront) agent.notice(chat, { kind: "info", title: `Claude started on #${task.num} · ${workspaceName(workspaceId)}`, body: task.title });
}

export function startTaskWork(workspaceId: string, task: Task): Promise<unknown> {
  return boardAgent().limitAwareStart({
    workspaceId,
    what: `#${task.num}`,
    label: `#${task.num} ${task.title}`,
    scheduleKey: scheduleKeys.task(workspaceId, task.id),
    start: async (delayed) => {
      if (!delayed) return workOnTask(workspaceId, task, true);
      const root = boardRootOf(workspaceId);
      const fresh = root ? await readBoard(root).then((b) => findTask(b, task.id), () => undefined) : undefined;
      if (!fresh || fresh.status === "done") {
        toast.info(`#${task.num} wasn't started`, fresh ? "It's done already." : "It's no longer on the board.");
        return;
      }
      workOnTask(workspaceId, fresh, false);
    },
  });
}

export function startTaskInWorktree(workspaceId: string, task: Task): Promise<unknown> {
  closeBoardView();
  return boardAgent().startWorktreeChat(workspaceId, {
    title: worktreeChatTitle(task.num, task.title),
    prompt: worktreeTaskPrompt(task.num),
    onSession: () => emitPageEvent("open-workspace", { id: workspaceId }),
  });
}

export function goToChat(chatId: string): void {
  const chat = boardAgent().chat(chatId);
  if (!chat) return;
  closeBoardView();
  emitPageEvent("open-workspace", { id: chat.workspaceId });
  boardAgent().focusChat(chatId);
}

/** Forgets every registration (tests). */
export function resetTaskWork(): void {
  registrations.clear();
  watching?.();
  watching = null;
}
