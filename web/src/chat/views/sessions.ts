// Past conversations of a folder: the list the resume picker shows, deleting into the chat trash with
// an undo, and the prepared compaction summary of a session.
import { invoke } from "../../ipc/bridge";
import { errorText } from "../../ipc/errors";
import { toast } from "../../common/toasts";

export interface SessionListEntry {
  sessionId: string;
  modifiedAt: number;
  firstPrompt: string;
  title: string | null;
}

export function listSessions(workspaceId: string | null, cwd: string): Promise<SessionListEntry[]> {
  return invoke<SessionListEntry[]>("chat_sessions", { workspaceId, cwd }).then((a) => (Array.isArray(a) ? a : []));
}

export const rowLabel = (s: SessionListEntry): string => s.title || s.firstPrompt || "Untitled conversation";

export function filterSessions(list: readonly SessionListEntry[], query: string): SessionListEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...list];
  return list.filter((s) => `${s.title ?? ""}\n${s.firstPrompt}`.toLowerCase().includes(q));
}

/** Rows between the anchor and the clicked row that may be picked, for a Shift-click. */
export function rangePick(rows: readonly SessionListEntry[], anchor: string, clicked: string, deletable: (id: string) => boolean): string[] {
  const a = rows.findIndex((r) => r.sessionId === anchor);
  const b = rows.findIndex((r) => r.sessionId === clicked);
  if (a < 0 || b < 0) return [];
  const [lo, hi] = a < b ? [a, b] : [b, a];
  return rows.slice(lo, hi + 1).map((r) => r.sessionId).filter(deletable);
}

/**
 * Moves conversations to the chat trash and offers an undo. Answers the ids that were moved, so the
 * picker can drop them; `reload` runs after a successful undo.
 */
export async function deleteConversations(workspaceId: string | null, rows: readonly SessionListEntry[], reload: () => void): Promise<string[]> {
  if (rows.length === 0) return [];
  let moved: string[];
  try {
    moved = await invoke<string[]>("chat_delete", { workspaceId, sessionIds: rows.map((r) => r.sessionId) });
  } catch (e) {
    toast.error("Couldn't delete the conversation", errorText(e));
    return [];
  }
  if (!Array.isArray(moved) || moved.length === 0) return [];
  const one = moved.length === 1 ? rows.find((r) => r.sessionId === moved[0]) : undefined;
  toast.info(moved.length === 1 ? "Deleted a conversation" : `Deleted ${moved.length} conversations`, one ? one.title || one.firstPrompt : undefined, {
    duration: 6000,
    action: {
      label: "Undo",
      run: () => {
        invoke<number>("chat_restore", { workspaceId, sessionIds: moved })
          .then(() => reload())
          .catch((e) => toast.error("Couldn't bring the conversation back", errorText(e)));
      },
    },
  });
  return moved;
}

/** The summary the agent prepared ahead of a compaction, without its analysis; null when there is none. */
export function summaryFromPrecompact(answer: unknown): string | null {
  const summary = answer && typeof answer === "object" ? (answer as { summary?: unknown }).summary : null;
  if (typeof summary !== "string") return null;
  let text = summary.replace(/<analysis>[\s\S]*?<\/analysis>/g, "");
  const m = /<summary>([\s\S]*?)<\/summary>/.exec(text);
  if (m) text = m[1];
  text = text.trim();
  return text || null;
}

export async function precompactSummary(workspaceId: string | null, sessionId: string | null): Promise<string | null> {
  if (!sessionId) return null;
  try {
    return summaryFromPrecompact(await invoke("chat_precompact", { workspaceId, sessionId }));
  } catch {
    return null;
  }
}
