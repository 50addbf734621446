// What the rest of the window learns from a chat: the working, waiting, finished and failed marks
// of the attention store, and notices as toasts or desktop notifications, never while the user
// looks at that chat.
import { ask } from "../common/confirm";
import { toast, useToasts, type ToastKind } from "../common/toasts";
import { errorText } from "../ipc/errors";
import { tildify } from "../lib/paths";
import { setBoardFolderAdopter, setTaskStatusAnnouncer } from "./mcp/tasks";
import { type ToolTask } from "../tasks/agentTools";
import { emitPageEvent } from "../lib/events";
import { notify } from "../notify/notify";
import { approvalNotification, chatTitle, exitedNotification, failedNotification, filesChanged, finishedNotification, type BuiltNotification } from "../notify/texts";
import { currentSettings } from "../state/settings";
import { setAccountLabelSource, setChatQuestionSource, useAttention } from "../terminal/watchers";
import { useWorkspaceState } from "../state/workspaceState";
import type { PendingAsk } from "./model";
import { chatOf, useChatStore } from "./store";
import { agentLabelOf, isMuted, onTurnEnd, sessionOf, setFailureNotice, type TurnEnd } from "./transport";
import { setAskNotice, workspaceAccountEmail } from "./channel";

function workspaceName(id: string): string {
  const st = useWorkspaceState.getState();
  const s = st.sessions.find((x) => x.id === id);
  return st.workspaces.find((w) => w.id === s?.workspaceId)?.name ?? "Claude";
}

/** The chat is on screen in a focused window. */
export function chatInFront(id: string): boolean {
  return useWorkspaceState.getState().focusedSessionId === id && document.hasFocus();
}

function openChat(id: string): void {
  const s = sessionOf(id);
  if (!s) return;
  emitPageEvent("open-workspace", { id: s.workspaceId });
  useWorkspaceState.getState().focusSession(id);
}

// The toasts each chat put up. They go as soon as the user looks at that chat, however they got
// there: what they tell is on screen then, and they would stand over its message box.
const toastsOf = new Map<string, string[]>();

/** A toast with a `duration` of 0 stays until it is dismissed, acted on or its chat is looked at. */
function show(id: string, kind: ToastKind, n: BuiltNotification, duration = 8000): void {
  if (chatInFront(id) || !currentSettings().notifications) return;
  if (!document.hasFocus()) {
    void notify(n.title, n.body, n.push);
    return;
  }
  const shown = toast.push({ kind, title: n.title, body: n.body || undefined, duration, action: { label: "Open chat", run: () => openChat(id) } });
  const standing = new Set(useToasts.getState().toasts.map((t) => t.id));
  toastsOf.set(id, [...(toastsOf.get(id) ?? []).filter((t) => standing.has(t)), shown]);
}

function dismissSeen(): void {
  for (const [id, shown] of toastsOf) {
    if (!chatInFront(id)) continue;
    toastsOf.delete(id);
    for (const t of shown) toast.dismiss(t);
  }
}

function titleOf(id: string): string | null {
  const first = chatOf(id).items.find((it) => it.kind === "user");
  return chatTitle(sessionOf(id)?.name ?? null, first && first.kind === "user" ? first.text : null);
}

function failureNotice(id: string, error: string, atRest = false): void {
  if (chatInFront(id) || isMuted(id)) return;
  useAttention.getState().markFailed(id);
  if (!atRest) {
    show(id, "error", failedNotification(titleOf(id), error, workspaceName(id), null), 15_000);
    return;
  }
  // Nothing the user did or waits for would bring them to it: the notice stays until it is seen.
  show(id, "error", exitedNotification(agentLabelOf(id), titleOf(id), error, workspaceName(id), null), 0);
}

export function askLabel(ask: PendingAsk): string {
  const input = ask.input ?? {};
  const tool = ask.tool_name ?? "A tool";
  if (typeof input.command === "string") return `Run ${input.command}`;
  if (typeof input.file_path === "string") return `${tool === "Write" ? "Write" : "Edit"} ${input.file_path}`;
  if (typeof ask.description === "string" && ask.description) return `${tool}: ${ask.description}`;
  return tool;
}

function askNotice(id: string, ask: PendingAsk): void {
  if (chatInFront(id)) return;
  useAttention.getState().markWaiting(id, Date.now(), askLabel(ask));
  const n = approvalNotification({ toolName: ask.tool_name ?? "", description: ask.description, input: ask.input ?? {} }, workspaceName(id));
  show(id, "warning", n, 15_000);
}

function turnEndNotice(t: TurnEnd): void {
  if (t.stopped) return;
  if (!t.ok) {
    failureNotice(t.id, t.error || "Claude stopped.");
    return;
  }
  if (chatInFront(t.id) || isMuted(t.id)) return;
  const record = chatOf(t.id);
  useAttention.getState().markFinished(t.id);
  const lastText = [...record.items].reverse().find((it) => it.kind === "text");
  const n = finishedNotification(
    titleOf(t.id),
    filesChanged(Object.values(record.tools)),
    workspaceName(t.id),
    null,
    lastText && lastText.kind === "text" ? lastText.text : null,
  );
  show(t.id, "success", n);
}

// ---- Waiting for the user's confirmation inside an in-app tool.

const toolWaits = new Map<string, number>();

/** An in-app tool waits for the user: the chat is marked waiting and, away from the window, a notification goes out. */
export function raiseToolWait(id: string, label: string): void {
  toolWaits.set(id, (toolWaits.get(id) ?? 0) + 1);
  if (!chatInFront(id)) useAttention.getState().markWaiting(id, Date.now(), label);
  if (!document.hasFocus() && currentSettings().notifications) {
    const session = sessionOf(id);
    const email = workspaceAccountEmail(session?.workspaceId);
    const where = session ? `${workspaceName(id)}${email ? ` · ${email}` : ""}` : "Claude";
    void notify(`⏳ ${label}`, `${where}\nCheck it in Caldrow.`, { priority: 4 });
  }
}

export function lowerToolWait(id: string): void {
  const left = (toolWaits.get(id) ?? 1) - 1;
  if (left > 0) toolWaits.set(id, left);
  else toolWaits.delete(id);
  if (left <= 0 && chatOf(id).asks.length === 0) useAttention.getState().clearWaiting(id);
}

/** A task the agent marked done or blocked, told unless the user looks at that chat. */
function announceTask(id: string, workspaceId: string, task: ToolTask): void {
  if (chatInFront(id) || isMuted(id) || !currentSettings().notifications) return;
  const title = task.title.length > 40 ? `${task.title.slice(0, 39)}…` : task.title;
  const done = task.status === "done";
  const head = done ? `✓ #${task.num} ${title} done` : `⛔ #${task.num} ${title} blocked`;
  const email = workspaceAccountEmail(workspaceId);
  const name = `${workspaceName(id)}${email ? ` · ${email}` : ""}`;
  const body = done || !task.blockedReason ? name : `${name}\n${task.blockedReason}`;
  if (!document.hasFocus()) {
    void notify(head, body, { priority: done ? 3 : 4 });
    return;
  }
  toast.push({
    kind: done ? "success" : "warning",
    title: head,
    body,
    duration: 8000,
    action: { label: "Open board", run: () => emitPageEvent("open-tasks", { workspaceId, task: task.num }) },
  });
}

/** Gives a folderless workspace the chat's folder for its task board, when the user agrees. */
async function adoptFolder(id: string, workspaceId: string): Promise<boolean> {
  const st = useWorkspaceState.getState();
  const ws = st.workspaces.find((w) => w.id === workspaceId);
  const session = sessionOf(id);
  const folder = chatOf(id).cwd ?? (session?.chatCwd as string | undefined) ?? session?.cwd ?? null;
  if (!ws || !folder) return false;
  raiseToolWait(id, "Claude wants a task board");
  try {
    const answer = await ask({
      title: `Keep tasks for “${ws.name}”?`,
      message: `Claude wants to use this workspace's task board. A board lives in the workspace's folder, and “${ws.name}” has none yet. Use ${tildify(folder)} — where this chat runs? New terminals in “${ws.name}” open there too.`,
      confirmLabel: "Use this folder",
      cancelLabel: "Not now",
    });
    if (answer !== "confirm") return false;
    try {
      await st.setFolder(workspaceId, folder);
      return true;
    } catch (e) {
      toast.error(`Couldn't give “${ws.name}” a folder`, errorText(e), { duration: 5000 });
      return false;
    }
  } finally {
    lowerToolWait(id);
  }
}

export function installChatNotices(): () => void {
  setTaskStatusAnnouncer(announceTask);
  setBoardFolderAdopter(adoptFolder);
  setFailureNotice(failureNotice);
  setAskNotice(askNotice);
  setAccountLabelSource(workspaceAccountEmail);
  setChatQuestionSource(
    (id) => {
      const ask = chatOf(id).asks[0];
      return ask ? askLabel(ask) : null;
    },
    (changed) => useChatStore.subscribe(changed),
  );
  const offTurnEnd = onTurnEnd(turnEndNotice);
  const offFocus = useWorkspaceState.subscribe((s, before) => s.focusedSessionId !== before.focusedSessionId && dismissSeen());
  window.addEventListener("focus", dismissSeen);
  return () => {
    offTurnEnd();
    offFocus();
    window.removeEventListener("focus", dismissSeen);
    setChatQuestionSource(() => null);
  };
}
