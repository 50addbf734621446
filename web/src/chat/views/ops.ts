// What the chat views ask of the chat engine, in one place: the store, the transport and the channel,
// plus the few operations the views compose from them.
import { useWorkspaceState } from "../../workspace/workspaceState";
import { commands } from "../../ipc/commands";
import { errorText } from "../../ipc/errors";
import { request as confirm } from "../../common/confirm";
import { setTrustPrompt } from "../trust";
import { chatOf } from "../store";
import { answerAsk, interruptTurn, requestIfRunning, retryMessage, sendMessage } from "../channel";
import { agentLabelOf, applyToChat, chatHooks, exitChatToTerminal, forceRestart, insertIntoComposer, installLabelOf, isChatRunning, resetChat, restartChat, sessionOf, startChat, stopChat } from "../transport";
import { agentEntry, installCommand } from "../registry";
import type { Picture } from "../protocol";
import { trustPrompt } from "./trust";
import { rememberFull, type Attachment } from "./images";

export { useChat, useChatMeta, chatOf } from "../store";
export { answerAsk, interruptTurn, retryMessage, exitChatToTerminal, forceRestart, restartChat, startChat, stopChat, agentLabelOf, isChatRunning, sessionOf, insertIntoComposer, installLabelOf };

export const installCommandOf = (sessionId: string): string => installCommand(agentEntry((sessionOf(sessionId)?.chatAgent as string | undefined) ?? null));
export type { AskAnswer } from "../channel";

/** Installs the views' parts of the engine: the trust prompt. */
export function installChatViews(): () => void {
  setTrustPrompt((workspaceId, check) => trustPrompt(workspaceId, check));
  return () => setTrustPrompt(async () => false);
}

export const isClaudeChat = (sessionId: string): boolean => agentEntry((sessionOf(sessionId)?.chatAgent as string | undefined) ?? null).id === "claude";

/** Sends text and pictures; thumbnails are remembered with their full picture for the lightbox and resends. */
export function sendFromComposer(sessionId: string, text: string, pictures: readonly Attachment[]): Promise<boolean> {
  const out: Picture[] = pictures.map((p) => {
    const full = `data:${p.mediaType};base64,${p.data}`;
    if (p.thumb) rememberFull(p.thumb, full);
    return { mediaType: p.mediaType, data: p.data, ...(p.thumb ? { thumbnail: p.thumb } : {}) };
  });
  return sendMessage(sessionId, text, out);
}

/** The agent's file suggestions for an @-mention; the chat starts when needed. */
export async function fileSuggestions(sessionId: string, query: string): Promise<Array<{ path: string; folder: boolean }>> {
  if (!isChatRunning(sessionId)) await startChat(sessionId);
  const a = (await requestIfRunning(sessionId, { subtype: "file_suggestions", query })) as { suggestions?: unknown } | null;
  const list = Array.isArray(a?.suggestions) ? a!.suggestions : [];
  return list
    .map((x) => (typeof (x as { path?: unknown })?.path === "string" ? (x as { path: string }).path : null))
    .filter((p): p is string => !!p)
    .slice(0, 12)
    .map((path) => ({ path, folder: path.endsWith("/") }));
}

export async function setPermissionMode(sessionId: string, mode: string): Promise<void> {
  if (mode === "bypassPermissions") {
    const ok = await confirm({ title: "Switch to Bypass permissions?", message: "Claude then runs every command and edit without asking.", confirmLabel: "Bypass permissions", danger: true });
    if (!ok) return;
  }
  useWorkspaceState.getState().patchSession(sessionId, { chatMode: mode });
  applyToChat(sessionId, { type: "local/mode", mode });
  if (isChatRunning(sessionId)) await requestIfRunning(sessionId, { subtype: "set_permission_mode", mode }).catch((e) => applyToChat(sessionId, { type: "local/notice", tone: "error", text: `Couldn't change the mode: ${errorText(e)}` }));
}

export async function setModel(sessionId: string, model: string): Promise<void> {
  useWorkspaceState.getState().patchSession(sessionId, { chatModel: model });
  applyToChat(sessionId, { type: "local/model", model });
  if (isChatRunning(sessionId)) await requestIfRunning(sessionId, { subtype: "set_model", model }).catch(() => undefined);
}

export async function stopTask(sessionId: string, taskId: string): Promise<void> {
  try {
    await requestIfRunning(sessionId, { subtype: "stop_task", task_id: taskId });
  } catch (e) {
    applyToChat(sessionId, { type: "local/notice", tone: "error", text: `Couldn't stop the task: ${errorText(e)}` });
  }
}

/** Continues an earlier conversation in this chat. */
export async function resumeInChat(sessionId: string, claudeSessionId: string, folder: string): Promise<void> {
  await stopChat(sessionId);
  useWorkspaceState.getState().patchSession(sessionId, { claudeSessionId, chatCwd: folder, agentView: "chat" });
  resetChat(sessionId);
  await startChat(sessionId);
  chatHooks()?.resumed(sessionId);
}

/** Starts a new conversation in a folder. */
export async function newChatInFolder(sessionId: string, folder: string): Promise<void> {
  await stopChat(sessionId);
  useWorkspaceState.getState().patchSession(sessionId, { claudeSessionId: null, chatCwd: folder, agentView: "chat" });
  resetChat(sessionId);
  await startChat(sessionId);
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

/** Lets a running command or sub-agent carry on in the background while the agent goes on. */
export async function sendToBackground(sessionId: string, toolUseId: string): Promise<void> {
  await requestIfRunning(sessionId, { subtype: "background_tasks", tool_use_id: toolUseId }).catch((e) =>
    applyToChat(sessionId, { type: "local/notice", tone: "error", text: `Couldn't send it to the background: ${errorText(e)}` }),
  );
}

export async function rewindFiles(sessionId: string, uuid: string): Promise<void> {
  try {
    await requestIfRunning(sessionId, { subtype: "rewind_files", user_message_id: uuid, dry_run: false });
  } catch (e) {
    applyToChat(sessionId, { type: "local/notice", tone: "error", text: `Couldn't undo the changes: ${errorText(e)}` });
  }
}

export const resolveDir = (path: string) => commands.fsResolveDir(path);
