// The board's seam to agent chats, served by the chat engine: chats are the workspace's chat
// sessions with their engine records, prompts go out as the user's messages (starting the agent
// when needed), and every turn end the engine reports reaches the board runs.
import { useWorkspaceState } from "../state/workspaceState";
import { interruptTurn, sendMessage } from "./channel";
import { chatInFront } from "./notices";
import { setChatMode } from "./settings";
import { chatOf, hasChatRecord, useChatStore } from "./store";
import { onTurnEnd, setMuted } from "./transport";
import { makeWorktreeChat } from "./worktreeChat";
import type { TurnSpend } from "../usage/spend";
import { boardAgent, type BoardAgent, type ChatInfo } from "../tasks/agentSeam";

const state = () => useWorkspaceState.getState();

function info(id: string): ChatInfo | null {
  const s = state().sessions.find((x) => x.id === id);
  if (!s || s.agentView !== "chat") return null;
  const m = hasChatRecord(id) ? chatOf(id) : null;
  return {
    id,
    workspaceId: s.workspaceId,
    phase: m?.phase ?? "idle",
    error: m?.error ?? null,
    queued: !!m?.items.some((i) => i.kind === "user" && (i as { queued?: boolean }).queued),
    questions: !!m?.asks.length,
    mode: m?.permissionMode ?? (typeof s.chatMode === "string" ? s.chatMode : null),
    name: s.name ?? null,
    cwd: s.chatCwd ?? s.cwd ?? null,
  };
}

export function chatBoardAgent(): BoardAgent {
  const base = boardAgent();
  return {
    ...base,
    chat: info,
    chatsOf: (workspaceId) =>
      state()
        .sessions.filter((s) => s.workspaceId === workspaceId && s.agentView === "chat")
        .map((s) => info(s.id)!)
        .filter(Boolean),
    newChat(workspaceId, cwd, background) {
      const s = state().openSession(workspaceId, { agentView: "chat", initialCwd: cwd, background });
      state().patchSession(s.id, { chatCwd: cwd });
      return s.id;
    },
    send: (chatId, text) => void sendMessage(chatId, text).catch(() => false),
    interrupt: (chatId) => void interruptTurn(chatId).catch(() => undefined),
    setMode: (chatId, mode) => setChatMode(chatId, mode).then(() => true, () => false),
    async startWorktreeChat(workspaceId, o) {
      const made = await makeWorktreeChat(workspaceId, o);
      return made && { sessionId: made.sessionId };
    },
    onTurnEnd: (cb) =>
      onTurnEnd((t) =>
        cb({
          chatId: t.id,
          ok: t.ok,
          stopped: t.stopped,
          error: t.error ?? null,
          limit: t.limit ? { window: t.limit.window ?? null, resetsAt: t.limit.resetsAt } : null,
          spend: (t.spend as TurnSpend | undefined) ?? null,
        }),
      ),
    onChatsChanged(cb) {
      const a = useChatStore.subscribe(cb);
      const b = useWorkspaceState.subscribe((s, prev) => s.sessions !== prev.sessions && cb());
      return () => {
        a();
        b();
      };
    },
    // A chat driven by a board run keeps its own finished, failed and task notices to itself.
    setRunMark: setMuted,
    inFront: chatInFront,
  };
}
