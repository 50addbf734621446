// Opening a past-chat search hit: its chat is focused or resumed, then asked to show the passage.
import { toast } from "../../common/toasts";
import type { PastChatHit } from "./PastChats";
import { searchWords } from "./PastChats";
import { useReveal } from "./reveal";
import { openConversation } from "./ops";

export function openPastChat(hit: PastChatHit, query: string): void {
  const id = openConversation(hit.workspaceId, hit.sessionId, hit.cwd);
  if (!id) {
    toast.error("That workspace is gone", "Its chats can't be opened.");
    return;
  }
  const m = hit.matches[0];
  if (m) useReveal.getState().request(id, { role: m.role, uuid: m.uuid, words: searchWords(query), at: Date.now() });
}
