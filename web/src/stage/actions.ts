// Stage actions shared by the blocks, the toolbar and the keyboard layer.
import { request } from "../common/confirm";
import { useWorkspaceState, sessionsOf, type SessionEntry } from "../state/workspaceState";
import { isSessionBusy } from "../state/sessionHooks";
import { useArranged, effectiveLayout } from "./stageModel";
import { labelAmongSiblings } from "../state/sessionLabels";
import { toast } from "../common/toasts";
import { errorText } from "../ipc/errors";
import type { LayoutId } from "./geometry";
import { rememberBlockRects } from "./motion";
import { askCloseWorktreeSession } from "../review/ToReview";

export function openTerminal(workspaceId: string, cwd?: string | null): SessionEntry {
  return useWorkspaceState.getState().openSession(workspaceId, cwd === undefined ? null : { initialCwd: cwd });
}

/** A new chat session in the workspace, focused; its agent starts once the chat is on screen. */
export function openChat(workspaceId: string, agent?: string | null, cwd?: string | null): SessionEntry {
  const st = useWorkspaceState.getState();
  const folder = cwd ?? st.workspaces.find((w) => w.id === workspaceId)?.cwd ?? null;
  const s = st.openSession(workspaceId, { agentView: "chat", chatAgent: agent ?? undefined, ...(folder ? { initialCwd: folder } : {}) });
  st.focusWorkspace(workspaceId);
  return s;
}

/** Asks before closing, naming the session by the name the user gave it. */
export async function askCloseSession(s: SessionEntry): Promise<void> {
  const given = (s.name ?? "").trim();
  // A session in its own worktree asks what becomes of the worktree instead, naming it as its block does.
  if (s.worktree?.id) return askCloseWorktreeSession(s, given || labelAmongSiblings(s, useWorkspaceState.getState().sessions));
  const ok = await request({
    title: `Close ${given || "this session"}?`,
    message: isSessionBusy(s.id) ? "Something is still running in it — closing stops it. To keep it running, switch away instead." : undefined,
    confirmLabel: "Close session",
    danger: true,
  });
  if (ok) useWorkspaceState.getState().closeSession(s.id);
}

/** Writes a layout choice: an implicit order becomes the real one and the workspace joins the arranged set. */
export async function chooseLayout(workspaceId: string, layout: LayoutId, onShown?: (l: LayoutId) => void): Promise<void> {
  const st = useWorkspaceState.getState();
  const ws = st.workspaces.find((w) => w.id === workspaceId);
  if (!ws) return;
  st.setZoom(null);
  const eff = effectiveLayout(ws, useArranged.getState().ids, sessionsOf(st.sessions, workspaceId));
  if (eff.layout === layout && !eff.implicit) return;
  rememberBlockRects();
  if (eff.implicit) st.reorderSessions(workspaceId, eff.order.map((s) => s.id));
  useArranged.getState().add(workspaceId);
  onShown?.(layout);
  try {
    await st.updateWorkspace(workspaceId, { layout });
  } catch (error) {
    toast.error("Couldn't save the layout", errorText(error));
  }
}

/** Swaps two blocks in the order; an implicit layout is written as main-right. */
export async function swapBlocks(workspaceId: string, order: SessionEntry[], a: number, b: number, implicit: boolean): Promise<void> {
  const ids = order.map((s) => s.id);
  [ids[a], ids[b]] = [ids[b], ids[a]];
  rememberBlockRects();
  const st = useWorkspaceState.getState();
  st.reorderSessions(workspaceId, ids);
  useArranged.getState().add(workspaceId);
  if (implicit) await st.updateWorkspace(workspaceId, { layout: "main-right" }).catch(() => undefined);
}
