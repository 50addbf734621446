// A chat stopped by a usage limit can be told to go on by itself once the limit resets: the waiting
// start sends one short message in the chat, on the same workspace's Claude account.
import { toast } from "../../common/toasts";
import { goAt, scheduleAtReset, toldScheduled, type LimitSchedule } from "../../usage/limitSchedules";
import { resetPhrase } from "../../usage/chatUsage";
import { useWorkspaceState } from "../../state/workspaceState";
import { sendMessage } from "../channel";
import type { ChatItem, ChatModel, LimitHit } from "../model";
import { chatOf, hasChatRecord } from "../store";

export const CONTINUE_PROMPT = "Continue where you left off.";

export const chatScheduleKey = (chatId: string) => `chat:${chatId}`;

/** Whether the last thing since the user's last message is a limit hit of this run (not replayed). */
export function endsInLimitHit(items: readonly ChatItem[]): boolean {
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.kind === "user") return false;
    if (item.kind === "notice" && item.limit && !item.limit.replayed) return true;
  }
  return false;
}

const chatExists = (chatId: string) => useWorkspaceState.getState().sessions.some((s) => s.id === chatId);

export function stoppedByLimit(chatId: string): boolean {
  return chatExists(chatId) && hasChatRecord(chatId) && endsInLimitHit(chatOf(chatId).items);
}

/** Working, starting, or holding a message the user queued. */
export function chatIsBusy(chat: ChatModel): boolean {
  return chat.phase === "working" || chat.phase === "starting" || chat.items.some((i) => i.kind === "user" && i.queued);
}

function workspaceLabel(chatId: string): string {
  const state = useWorkspaceState.getState();
  const ws = state.workspaces.find((w) => w.id === state.sessions.find((s) => s.id === chatId)?.workspaceId);
  return ws?.name?.trim() || "Claude";
}

export function continueChatAtReset(chatId: string, hit: LimitHit): LimitSchedule | null {
  const session = useWorkspaceState.getState().sessions.find((s) => s.id === chatId);
  if (!session || hit.resetsAt == null) return null;
  const s = scheduleAtReset({
    key: chatScheduleKey(chatId),
    workspaceId: session.workspaceId,
    label: `This chat · ${workspaceLabel(chatId)}`,
    window: hit.window,
    at: goAt(hit.resetsAt),
    stillWanted: () => stoppedByLimit(chatId),
    run: async () => {
      if (chatIsBusy(chatOf(chatId))) {
        toast.push({ kind: "warning", title: "The chat didn't go on", body: "Claude was busy there at the reset — send it a message when it's free.", duration: 12_000 });
        return;
      }
      await sendMessage(chatId, CONTINUE_PROMPT);
    },
  });
  toldScheduled(s, `The chat goes on ${resetPhrase(s.at, Date.now())}`);
  return s;
}
