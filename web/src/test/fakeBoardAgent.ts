// A stand-in for the chat side of board runs in tests: chats are plain records, prompts are
// recorded, and the test ends turns itself.
import type { BoardAgent, ChatInfo, ChatNotice, TurnReport, WorktreeChatOptions } from "../tasks/agentSeam";

export interface FakeBoardAgent extends BoardAgent {
  chats: Map<string, ChatInfo>;
  sent: { chatId: string; text: string }[];
  notices: { chatId: string | null; notice: ChatNotice }[];
  lines: { chatId: string; text: string }[];
  marks: Map<string, boolean>;
  worktreeStarts: WorktreeChatOptions[];
  failWorktree: boolean;
  modeRefused: boolean;
  endTurn(t: TurnReport): void;
  chatsChanged(): void;
}

export function fakeBoardAgent(): FakeBoardAgent {
  const turnCbs = new Set<(t: TurnReport) => void>();
  const chatCbs = new Set<() => void>();
  let n = 0;
  const a: FakeBoardAgent = {
    chats: new Map(),
    sent: [],
    notices: [],
    lines: [],
    marks: new Map(),
    worktreeStarts: [],
    failWorktree: false,
    modeRefused: false,
    endTurn: (t) => turnCbs.forEach((cb) => cb(t)),
    chatsChanged: () => chatCbs.forEach((cb) => cb()),
    chat: (id) => a.chats.get(id) ?? null,
    chatsOf: (ws) => [...a.chats.values()].filter((c) => c.workspaceId === ws),
    focusedChat: () => null,
    newChat(workspaceId) {
      const id = `chat-${++n}`;
      a.chats.set(id, { id, workspaceId, phase: "idle", mode: null });
      return id;
    },
    send(chatId, text) {
      a.sent.push({ chatId, text });
    },
    interrupt: () => undefined,
    async setMode(chatId, mode) {
      if (a.modeRefused) return false;
      const c = a.chats.get(chatId);
      if (c) c.mode = mode;
      return true;
    },
    saveMode(chatId, mode) {
      const c = a.chats.get(chatId);
      if (c) c.mode = mode;
    },
    onTurnEnd(cb) {
      turnCbs.add(cb);
      return () => turnCbs.delete(cb);
    },
    onChatsChanged(cb) {
      chatCbs.add(cb);
      return () => chatCbs.delete(cb);
    },
    setRunMark: (chatId, on) => void a.marks.set(chatId, on),
    notice: (chatId, notice) => void a.notices.push({ chatId, notice }),
    line: (chatId, text) => void a.lines.push({ chatId, text }),
    markFinished: () => undefined,
    inFront: () => false,
    focusChat: () => undefined,
    async startWorktreeChat(workspaceId, o) {
      a.worktreeStarts.push(o);
      if (a.failWorktree) return null;
      const id = a.newChat(workspaceId, "", true);
      o.onSession?.(id);
      a.send(id, o.prompt);
      return { sessionId: id };
    },
    worktreeReason: () => null,
    async limitAwareStart(o) {
      await o.start(false);
      return "now";
    },
  };
  return a;
}
