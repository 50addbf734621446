// What the chat views ask of the chat engine, in one place: the store, the transport, the channel and
// the operations, plus the few the views compose from them.
import { useWorkspaceState } from "../../state/workspaceState";
import { commands } from "../../ipc/commands";
import { setTrustPrompt } from "../trust";
import { chatOf } from "../store";
import { agentEntry } from "../../state/chatAgents";
import { sendAsUser } from "../channel";
import { chatHooks, resetChat, startChat, stopChat } from "../transport";
import type { Picture } from "../protocol";
import { trustPrompt } from "./trust";
import { rememberFull, type Attachment } from "./images";
import { installChatViewBenchHook } from "./benchHook";

export { useChat, useChatCwd, useChatMeta, chatOf } from "../store";
export { answerAsk, interruptTurn, retryMessage, setChatViewOnScreen } from "../channel";
export type { AskAnswer } from "../channel";
export {
  exitChatToTerminal,
  forceRestart,
  insertIntoComposer,
  installLabelOf,
  isChatRunning,
  newChatInFolder,
  newConversation,
  restartChat,
  startChat,
  switchAccount,
  typeAgentInstallCommand,
} from "../transport";
export { fileSuggestions, sendToBackground, signIn, sendSignInCode, dismissSignIn, useSignedInAccount, stopTask, taskOutput, undoToMessage, useSignIn } from "../operations";
export { setChatEffort, setChatMode, setChatModel, setFastMode } from "../settings";

/** Installs the views' parts of the engine: the trust prompt (and, under automation, the benchmark's door). */
export function installChatViews(): () => void {
  setTrustPrompt((workspaceId, check) => trustPrompt(workspaceId, check));
  const stopHook = typeof navigator !== "undefined" && navigator.webdriver ? installChatViewBenchHook() : () => undefined;
  return () => {
    setTrustPrompt(async () => false);
    stopHook();
  };
}

/** Sends text and pictures; thumbnails are remembered with their full picture for the lightbox and resends. */
export function sendFromComposer(sessionId: string, text: string, pictures: readonly Attachment[]): Promise<boolean> {
  const out: Picture[] = pictures.map((p) => {
    const full = `data:${p.mediaType};base64,${p.data}`;
    if (p.thumb) rememberFull(p.thumb, full);
    return { mediaType: p.mediaType, data: p.data, ...(p.thumb ? { thumbnail: p.thumb } : {}) };
  });
  return sendAsUser(sessionId, text, out);
}

/**
 * Continues an earlier conversation in this chat. The conversations offered are Claude Code's, so a
 * chat of another agent continues it as a Claude chat (that agent couldn't reopen it), leaving the
 * other agent's model and mode behind.
 */
export async function resumeInChat(sessionId: string, claudeSessionId: string, folder: string): Promise<void> {
  await stopChat(sessionId);
  const other = agentEntry(useWorkspaceState.getState().sessions.find((s) => s.id === sessionId)?.chatAgent).id !== "claude";
  useWorkspaceState.getState().patchSession(sessionId, {
    claudeSessionId,
    chatCwd: folder,
    agentView: "chat",
    ...(other ? { chatAgent: undefined, chatModel: null, chatMode: null, chatEffort: null } : {}),
  });
  resetChat(sessionId);
  await startChat(sessionId);
  chatHooks()?.resumed(sessionId);
}

/** Focuses a chat that shows the conversation, else opens one on it; null when the workspace is gone. */
export function openConversation(workspaceId: string, claudeSessionId: string, folder: string | null): string | null {
  const st = useWorkspaceState.getState();
  if (!st.workspaces.some((w) => w.id === workspaceId)) return null;
  const open = st.sessions.find((s) => s.workspaceId === workspaceId && s.agentView === "chat" && (s.claudeSessionId === claudeSessionId || chatOf(s.id).sessionId === claudeSessionId));
  if (open) {
    st.focusWorkspace(workspaceId);
    st.focusSession(open.id);
    return open.id;
  }
  const s = st.openSession(workspaceId, { agentView: "chat", initialCwd: folder });
  st.patchSession(s.id, { claudeSessionId, ...(folder ? { chatCwd: folder } : {}) });
  st.focusWorkspace(workspaceId);
  st.focusSession(s.id);
  void startChat(s.id).then(() => chatHooks()?.resumed(s.id));
  return s.id;
}

/** Claude session ids shown by other chats of the workspace. */
export function openElsewhere(sessionId: string, workspaceId: string): Set<string> {
  const out = new Set<string>();
  for (const s of useWorkspaceState.getState().sessions) {
    if (s.id === sessionId || s.workspaceId !== workspaceId || s.agentView !== "chat") continue;
    const id = chatOf(s.id).sessionId ?? s.claudeSessionId;
    if (id) out.add(id);
  }
  return out;
}

export const resolveDir = (path: string) => commands.fsResolveDir(path);
