// What the board needs of agent chats and worktrees, behind one seam: finding and opening chats,
// sending a prompt, the end of every turn, permission modes, run marks and notices. The chat engine
// installs its own with setBoardAgent; until it does, the stand-in below opens chat sessions from
// the workspaces store and hands prompts to them through the page's "chat-insert" event, and knows
// nothing of turns (a board run then waits until the chat engine reports them).
import { emitPageEvent } from "../lib/events";
import { toast, type ToastKind } from "../common/toasts";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { useAttention } from "../terminal/watchers";
import { worktreeReason } from "../state/worktreeReason";
import type { TurnSpend } from "../usage/spend";
import { gateLimitStart } from "../usage/limitSchedules";

export interface ChatInfo {
  id: string;
  workspaceId: string;
  phase: string;
  error?: string | null;
  /** A user message waits to be sent. */
  queued?: boolean;
  /** Permission questions wait for the person. */
  questions?: boolean;
  /** The live permission mode, else the saved one; null for none. */
  mode?: string | null;
  name?: string | null;
  cwd?: string | null;
}

export interface TurnReport {
  chatId: string;
  ok: boolean;
  stopped?: boolean;
  error?: string | null;
  limit?: { window: string | null; resetsAt: number | null } | null;
  spend?: TurnSpend | null;
}

export interface ChatNotice {
  kind: ToastKind;
  title: string;
  body?: string;
  duration?: number;
  action?: { label: string; run: () => void };
}

export interface WorktreeChatOptions {
  title: string;
  prompt: string;
  background?: boolean;
  quiet?: boolean;
  mode?: string | null;
  onSession?: (sessionId: string) => void;
}

export interface LimitAwareStart {
  workspaceId: string;
  what: string;
  label: string;
  scheduleKey: string;
  start: (delayed: boolean) => void | Promise<void>;
}

export interface BoardAgent {
  chat(id: string): ChatInfo | null;
  /** The workspace's agent chats, oldest first. */
  chatsOf(workspaceId: string): ChatInfo[];
  focusedChat(): string | null;
  newChat(workspaceId: string, cwd: string, background: boolean): string;
  send(chatId: string, text: string): void;
  interrupt(chatId: string): void;
  setMode(chatId: string, mode: string): Promise<boolean>;
  saveMode(chatId: string, mode: string): void;
  onTurnEnd(cb: (t: TurnReport) => void): () => void;
  onChatsChanged(cb: () => void): () => void;
  setRunMark(chatId: string, on: boolean): void;
  notice(chatId: string | null, n: ChatNotice): void;
  line(chatId: string, text: string): void;
  markFinished(chatId: string): void;
  inFront(chatId: string): boolean;
  focusChat(chatId: string): void;
  startWorktreeChat(workspaceId: string, o: WorktreeChatOptions): Promise<{ sessionId: string } | null>;
  worktreeReason(workspaceId: string): string | null;
  limitAwareStart(o: LimitAwareStart): Promise<"now" | "later" | "cancel">;
}

export const scheduleKeys = {
  runStart: (workspaceId: string) => `run:${workspaceId}`,
  task: (workspaceId: string, taskId: string) => `task:${workspaceId}:${taskId}`,
  resume: (runId: string) => `resume:${runId}`,
};

export function permissionModeName(mode: string | null | undefined): string {
  if (!mode || mode === "default" || mode === "manual") return "Ask";
  return ({ acceptEdits: "Accept edits", bypassPermissions: "Bypass", plan: "Plan", auto: "Auto" } as Record<string, string>)[mode] ?? mode;
}

// ---- the stand-in until the chat engine installs itself ---------------------------------------

const isChat = (s: SessionEntry) => s.agentView === "chat";
const workspaces = () => useWorkspaceState.getState();

function infoOf(s: SessionEntry): ChatInfo {
  return { id: s.id, workspaceId: s.workspaceId, phase: "idle", mode: (s.chatMode as string | undefined) ?? null, name: s.name ?? null, cwd: s.chatCwd ?? s.cwd ?? null };
}

// Whether a workspace's folder can hold session worktrees, learned from git and kept per folder.
const standIn: BoardAgent = {
  chat: (id) => {
    const s = workspaces().sessions.find((x) => x.id === id);
    return s && isChat(s) ? infoOf(s) : null;
  },
  chatsOf: (workspaceId) => workspaces().sessions.filter((s) => s.workspaceId === workspaceId && isChat(s)).map(infoOf),
  focusedChat: () => workspaces().focusedSessionId,
  newChat(workspaceId, cwd, background) {
    return workspaces().openSession(workspaceId, { kind: "claude", agentView: "chat", initialCwd: cwd, background }).id;
  },
  send: (chatId, text) => emitPageEvent("chat-insert", { sessionId: chatId, text, send: true }),
  interrupt: (chatId) => emitPageEvent("chat-interrupt", { sessionId: chatId }),
  setMode: async (chatId, mode) => {
    workspaces().patchSession(chatId, { chatMode: mode });
    return true;
  },
  saveMode: (chatId, mode) => workspaces().patchSession(chatId, { chatMode: mode }),
  onTurnEnd: () => () => undefined,
  onChatsChanged: (cb) => useWorkspaceState.subscribe((s, prev) => s.sessions !== prev.sessions && cb()),
  setRunMark: () => undefined,
  notice: (_chatId, n) => toast.push({ kind: n.kind, title: n.title, body: n.body, duration: n.duration ?? 8_000, action: n.action ? { label: n.action.label, run: n.action.run } : undefined }),
  line: () => undefined,
  // The chat's "finished" mark; the worktree inbox keeps its own times from turn ends.
  markFinished: (chatId) => useAttention.getState().markFinished(chatId),
  inFront: (chatId) => workspaces().focusedSessionId === chatId && document.hasFocus(),
  focusChat: (chatId) => workspaces().focusSession(chatId),
  // A worktree chat needs the chat engine, which brings its own.
  startWorktreeChat: async () => null,
  worktreeReason,
  limitAwareStart: gateLimitStart,
};

let agent: BoardAgent = standIn;

export function setBoardAgent(next: BoardAgent | null): void {
  agent = next ?? standIn;
}

export function boardAgent(): BoardAgent {
  return agent;
}

/** A chat is busy while it works, starts, or holds a message the user queued. */
export function chatBusy(c: ChatInfo | null | undefined): boolean {
  return !!c && (c.phase === "working" || c.phase === "starting" || !!c.queued);
}
