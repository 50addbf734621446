// The chat that works in the folder under review: the review hands over to it, drafts commit
// messages from its last text, and sends it comments on diff lines.
import { emitPageEvent } from "../lib/events";
import { useChatStore } from "../chat/store";
import type { ChatModel } from "../chat/model";
import { sendMessage } from "../chat/channel";
import { agentLabelOf } from "../chat/transport";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import type { ReviewRow } from "./diffModel";

const inside = (folder: string, root: string) => folder === root || folder.startsWith(root.endsWith("/") ? root : `${root}/`);

/** The first chat of the workspace whose folder is the root or lies inside it. */
export function chatOfFolder(sessions: readonly SessionEntry[], wsId: string | null, root: string): SessionEntry | null {
  if (!wsId) return null;
  return (
    sessions.find((s) => {
      if (s.workspaceId !== wsId || s.agentView !== "chat") return false;
      const folder = s.chatCwd || s.cwd;
      return !!folder && inside(folder, root);
    }) ?? null
  );
}

/** The last reply text of a chat record, white space collapsed and cut to 600 characters; null without one. */
function lastTextOf(chat: ChatModel | undefined): string | null {
  const items = chat?.items ?? [];
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.kind !== "text") continue;
    return item.text.replace(/\s+/g, " ").trim().slice(0, 600) || null;
  }
  return null;
}

export const lastChatText = (sessionId: string): string | null => lastTextOf(useChatStore.getState().chats[sessionId]);

/**
 * What a commit message may be drafted from: the agent's closing text of its last turn, the
 * reply after its last tool. A turn that ended on a tool has none — the text before that tool
 * narrates the work ("The tool finished…") rather than summing it up — nor has a turn still
 * streaming its reply.
 */
export function turnSummaryOf(chat: ChatModel | undefined): string | null {
  const items = chat?.items ?? [];
  for (let i = items.length - 1; i >= 0; i--) {
    const item = items[i];
    if (item.kind === "notice") continue;
    if (item.kind !== "text" || item.streaming) return null;
    return item.text.replace(/\s+/g, " ").trim().slice(0, 600) || null;
  }
  return null;
}

// The summary each folder's last commit was drafted from: a summary drafts one commit only.
const committedDrafts = new Map<string, string>();

/** The summary a commit in `root` may be drafted from now: the chat's, unless a commit took it. */
export function draftSource(root: string, chatId: string | null): string | null {
  const summary = chatId ? turnSummaryOf(useChatStore.getState().chats[chatId]) : null;
  return summary && committedDrafts.get(root) !== summary ? summary : null;
}

export function draftCommitted(root: string, summary: string): void {
  committedDrafts.set(root, summary);
}

/** The tools with which an agent changes a file, and where their input names it. */
const EDIT_TOOLS = new Set(["Write", "Edit", "MultiEdit", "NotebookEdit"]);
const PATH_KEYS = ["file_path", "notebook_path"] as const;

function normalPath(path: string): string {
  const out: string[] = [];
  for (const part of path.split("/")) {
    if (part === "" || part === ".") continue;
    if (part === "..") out.pop();
    else out.push(part);
  }
  return "/" + out.join("/");
}

/** Whether the chat's own tool calls changed one of `paths` (relative to `root`). */
export function chatTouched(chat: ChatModel | undefined, chatFolder: string, root: string, paths: readonly string[]): boolean {
  if (!chat || !paths.length) return false;
  const wanted = new Set(paths.map((p) => normalPath(`${root}/${p}`)));
  return Object.values(chat.tools).some((call) => {
    if (!EDIT_TOOLS.has(call.name)) return false;
    return PATH_KEYS.some((key) => {
      const named = call.input[key];
      if (typeof named !== "string" || !named) return false;
      return wanted.has(normalPath(named.startsWith("/") ? named : `${chatFolder}/${named}`));
    });
  });
}

/**
 * The chat's last text for views, only while the chat's tool calls changed one of the files under
 * review: a change made by hand isn't the chat's to speak for. Re-renders only when that changes.
 */
export function useAttributedChatText(chat: SessionEntry | null, root: string, paths: readonly string[]): string | null {
  return useChatStore((s) => {
    if (!chat) return null;
    const record = s.chats[chat.id];
    return chatTouched(record, chat.chatCwd || chat.cwd || root, root, paths) ? lastTextOf(record) : null;
  });
}

export const chatAgentLabel = (session: SessionEntry | null): string => (session ? agentLabelOf(session.id) : "Claude");

/** The row's line number for the comment: the new one, else the old one. */
export const rowNumber = (row: ReviewRow): number | null => row.newNo ?? row.oldNo ?? null;

/** The message a comment on one diff row sends to the chat. */
export function commentMessage(path: string, row: ReviewRow, draft: string): string {
  const n = rowNumber(row);
  const sign = row.kind === "del" ? "- " : row.kind === "add" ? "+ " : "";
  return [`Review comment on \`${path}\`${n !== null ? ` line ${n}` : ""}:`, "```", `${sign}${row.text}`, "```", draft.trim()].join("\n");
}

/** Brings the chat forward: its workspace, then the session. */
export function focusChat(session: SessionEntry): void {
  emitPageEvent("open-workspace", { id: session.workspaceId });
  useWorkspaceState.getState().focusSession(session.id);
}

/**
 * Sends a comment to the folder's chat, opening a new chat in the root when there is none.
 * Answers the chat it went to, or null when there is neither a chat nor a workspace.
 */
export function sendComment(wsId: string | null, root: string, text: string): SessionEntry | null {
  const ws = useWorkspaceState.getState();
  const chat = chatOfFolder(ws.sessions, wsId, root) ?? (wsId ? ws.openSession(wsId, { kind: "claude", agentView: "chat", initialCwd: root, background: true }) : null);
  if (!chat) return null;
  void sendMessage(chat.id, text);
  return chat;
}
