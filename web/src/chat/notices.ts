// What the rest of the window learns from a chat: the working, waiting, finished and failed marks
// of the attention store, and notices as toasts or desktop notifications, never while the user
// looks at that chat.
import { toast, type ToastKind } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import { notify } from "../notify/notify";
import { approvalNotification, chatTitle, failedNotification, filesChanged, finishedNotification, type BuiltNotification } from "../notify/texts";
import { currentSettings } from "../shell/settings";
import { setChatQuestionSource, useAttention } from "../terminal/watchers";
import { useWorkspaceState } from "../workspace/workspaceState";
import type { PendingAsk } from "./model";
import { chatOf } from "./store";
import { isMuted, onTurnEnd, sessionOf, setFailureNotice, type TurnEnd } from "./transport";
import { setAskNotice } from "./channel";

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

function show(id: string, kind: ToastKind, n: BuiltNotification, duration = 8000): void {
  if (chatInFront(id) || !currentSettings().notifications) return;
  if (!document.hasFocus()) {
    void notify(n.title, n.body, n.push);
    return;
  }
  toast.push({ kind, title: n.title, body: n.body || undefined, duration, action: { label: "Open chat", run: () => openChat(id) } });
}

function titleOf(id: string): string | null {
  const first = chatOf(id).items.find((it) => it.kind === "user");
  return chatTitle(sessionOf(id)?.name ?? null, first && first.kind === "user" ? first.text : null);
}

function failureNotice(id: string, error: string): void {
  if (chatInFront(id) || isMuted(id)) return;
  useAttention.getState().markFailed(id);
  show(id, "error", failedNotification(titleOf(id), error, workspaceName(id), null), 15_000);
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

export function installChatNotices(): () => void {
  setFailureNotice(failureNotice);
  setAskNotice(askNotice);
  setChatQuestionSource((id) => {
    const ask = chatOf(id).asks[0];
    return ask ? askLabel(ask) : null;
  });
  return onTurnEnd(turnEndNotice);
}
