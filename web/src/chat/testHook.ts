// A small door for end-to-end tests into the chat engine, installed only when the window runs
// under automation: open a chat in a workspace, send, read the record, answer, interrupt, stop.
import { useWorkspaceState } from "../state/workspaceState";
import { answerAsk, interruptTurn, sendMessage } from "./channel";
import type { ChatModel } from "./model";
import { chatOf, useChatStore } from "./store";
import { isChatRunning, startChat, stopChat } from "./transport";

export interface ChatTestHook {
  /** A new chat session in a workspace's folder; with `resume`, on that earlier conversation. */
  /** Waits for the workspace to be loaded (the page may still be starting), then opens a chat in it. */
  open(workspaceId: string, folder: string, agent?: string | null, resume?: string | null): Promise<string>;
  start(id: string): Promise<void>;
  send(id: string, text: string): Promise<boolean>;
  model(id: string): ChatModel;
  running(id: string): boolean;
  answer(id: string, requestId: string, kind: "allow" | "deny"): Promise<void>;
  interrupt(id: string): Promise<void>;
  stop(id: string): Promise<void>;
  /** Moves the chat's last reply back in time, so its prompt cache cools without waiting. */
  ageCache(id: string, ms: number): void;
}

declare global {
  interface Window {
    __caldrowChat?: ChatTestHook;
  }
}

export function installChatTestHook(): () => void {
  window.__caldrowChat = {
    async open(workspaceId, folder, agent = null, resume = null) {
      const known = () => {
        const st = useWorkspaceState.getState();
        return st.loaded && !st.loading && st.workspaces.some((w) => w.id === workspaceId);
      };
      for (const deadline = Date.now() + 10_000; !known(); ) {
        if (Date.now() > deadline) throw new Error(`no workspace ${workspaceId}`);
        await new Promise((r) => setTimeout(r, 50));
      }
      const st = useWorkspaceState.getState();
      const session = st.openSession(workspaceId, { agentView: "chat", initialCwd: folder, chatAgent: agent ?? undefined, background: true });
      st.patchSession(session.id, resume ? { chatCwd: folder, claudeSessionId: resume } : { chatCwd: folder });
      return session.id;
    },
    start: (id) => startChat(id),
    send: (id, text) => sendMessage(id, text),
    model: (id) => chatOf(id),
    running: (id) => isChatRunning(id),
    answer: (id, requestId, kind) => answerAsk(id, requestId, { kind }),
    interrupt: (id) => interruptTurn(id),
    stop: (id) => stopChat(id),
    ageCache(id, ms) {
      const m = chatOf(id);
      if (m.cache.lastAt == null) return;
      useChatStore.setState((s) => ({ chats: { ...s.chats, [id]: { ...m, cache: { ...m.cache, lastAt: m.cache.lastAt! - ms } } } }));
    },
  };
  return () => {
    delete window.__caldrowChat;
  };
}
