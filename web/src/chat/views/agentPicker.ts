// The "New <agent> chat" entries of a workspace's new-session menu, and its own-worktree chat.
import type { MenuEntry, MenuItem } from "../../common/menuModel";
import { boardAgent } from "../../tasks/agentSeam";
import { makeWorktreeChat } from "../worktreeChat";
import { lowerFirst } from "../../state/worktreeReason";
import { chatCommands } from "../chatCommands";
import { CHAT_AGENTS } from "../../state/chatAgents";
import { type InstalledAgent } from "../registry";
import { agentIcon } from "./agentIcons";

export const NOT_INSTALLED = "Not installed — the chat shows how";

export interface AgentPick {
  id: string;
  label: string;
  installed: boolean;
}

/**
 * The other agents (not Claude), installed ones first, in the registry's order. Without an answer
 * from the back end every agent is listed, as installed. Until `unfold`, the ones not installed are
 * folded into a count, unless none is installed at all.
 */
export function agentPicks(answer: readonly InstalledAgent[] | null, unfold: boolean): { shown: AgentPick[]; folded: number } {
  const installed = (id: string) => !answer || answer.some((a) => a.id === id && a.installed);
  const all = CHAT_AGENTS.filter((a) => a.id !== "claude").map((a) => ({ id: a.id, label: a.label, installed: installed(a.id) }));
  const yes = all.filter((a) => a.installed);
  const no = all.filter((a) => !a.installed);
  if (unfold || yes.length === 0) return { shown: [...yes, ...no], folded: 0 };
  return { shown: yes, folded: no.length };
}

/** The menu entries for the other agents; `reopen` shows the menu again with everything unfolded. */
export function agentMenuEntries(answer: readonly InstalledAgent[] | null, unfold: boolean, open: (agent: string) => void, reopen: () => void): MenuEntry[] {
  const { shown, folded } = agentPicks(answer, unfold);
  return [
    ...shown.map((a) =>
      a.installed
        ? { label: `New ${a.label} chat`, icon: agentIcon(a.id), testId: `menu-new-chat-${a.id}`, run: () => open(a.id) }
        : { label: `New ${a.label} chat — ${NOT_INSTALLED}`, testId: `menu-new-chat-${a.id}`, run: () => open(a.id) },
    ),
    folded > 0 && { label: `${folded} more, not installed…`, testId: "menu-more-agents", run: reopen },
  ];
}

/** Which agents are installed for a workspace; null when the back end couldn't say. */
export const installedAgents = (workspaceId: string): Promise<InstalledAgent[] | null> => chatCommands.agents(workspaceId).catch(() => null);

/** A Claude chat in a new worktree of the workspace's folder, on a branch of its own. */
export async function newWorktreeChat(workspaceId: string): Promise<string | null> {
  return (await makeWorktreeChat(workspaceId))?.sessionId ?? null;
}

/** "New chat in its own worktree", disabled with the reason when the workspace can't have one. */
export function worktreeChatEntry(workspaceId: string, first: () => void = () => undefined): MenuItem {
  const reason = boardAgent().worktreeReason(workspaceId);
  return {
    label: reason ? `New chat in its own worktree — ${lowerFirst(reason)}` : "New chat in its own worktree",
    disabled: !!reason,
    testId: "menu-new-worktree-chat",
    run: () => (first(), void newWorktreeChat(workspaceId)),
  };
}
