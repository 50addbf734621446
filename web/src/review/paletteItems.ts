// The palette's way to finished worktree work and to a new chat in its own worktree.
import { toast } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import type { PaletteItem } from "../palette/paletteModel";
import { useWorkspaceState } from "../workspace/workspaceState";
import { makeWorktreeChat, worktreeReason } from "./worktreeChat";
import { inboxItems } from "./worktreeStore";

export function worktreePaletteItems(): PaletteItem[] {
  const st = useWorkspaceState.getState();
  const waiting = inboxItems().length;
  const items: PaletteItem[] = [
    {
      key: "c:to-review",
      section: "commands",
      label: "To review…",
      sub: waiting > 0 ? `${waiting} finished in their own worktrees` : "finished work from chats and tasks in their own worktrees",
      keywords: ["worktree inbox merge"],
      run: () => emitPageEvent("open-to-review"),
    },
  ];
  const ws = st.workspaces.find((w) => w.id === st.focusedWorkspaceId);
  if (ws) {
    const reason = worktreeReason(ws.id);
    items.push({
      key: "c:worktree-chat",
      section: "commands",
      label: `New chat in its own worktree in ${ws.name}`,
      sub: reason ?? "a new branch, so it can't step on other chats",
      keywords: ["branch claude"],
      run: () => (reason ? toast.info("No worktree here", reason) : void makeWorktreeChat(ws.id)),
    });
  }
  return items;
}
