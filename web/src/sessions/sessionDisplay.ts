// The display state of each session and workspace, read from the page's stores: the attention
// marks, the terminals' running commands and the chats' phases.
import { useMemo } from "react";
import { useAttention, useTerminalActivity } from "../terminal/watchers";
import { useChatStore } from "../chat/store";
import type { ChatModel } from "../chat/model";
import { useWorkspaceState } from "../state/workspaceState";
import { foldStates, sessionState, type DisplayState, type SessionSignals } from "../state/displayState";

// ---- reading the page's stores ----------------------------------------------------------------

interface Sources {
  waiting: Record<string, number>;
  finished: Record<string, unknown>;
  failed: Record<string, unknown>;
  running: Record<string, boolean>;
  chats: Record<string, ChatModel>;
}

function signalsFrom(src: Sources, id: string): SessionSignals {
  const chat = src.chats[id];
  return {
    waitingMark: id in src.waiting,
    pendingPermissions: chat?.asks.length ?? 0,
    chatWorking: chat?.phase === "working",
    terminalRunning: src.running[id] === true,
    chatFailed: chat?.phase === "exited" && !!chat.error,
    failureMark: id in src.failed,
    finishedMark: id in src.finished,
  };
}

function currentSources(): Sources {
  const a = useAttention.getState();
  return { waiting: a.waiting, finished: a.finished, failed: a.failed, running: useTerminalActivity.getState().running, chats: useChatStore.getState().chats };
}

/** The display state of one session, now. */
export function displayStateOf(id: string): DisplayState {
  return sessionState(signalsFrom(currentSources(), id));
}

/** A workspace's state: its sessions folded. */
export function workspaceStateOf(sessionIds: readonly string[], states: Record<string, DisplayState>): DisplayState {
  return foldStates(sessionIds.map((id) => states[id] ?? "idle"));
}

/**
 * The display state of every given session, kept current: re-renders when a mark, a command's
 * running flag, or a chat's phase, error or pending requests change (not on every streamed word).
 */
export function useDisplayStates(ids: readonly string[]): Record<string, DisplayState> {
  const waiting = useAttention((s) => s.waiting);
  const finished = useAttention((s) => s.finished);
  const failed = useAttention((s) => s.failed);
  const running = useTerminalActivity((s) => s.running);
  const key = ids.join("\n");
  const chatKey = useChatStore((s) =>
    ids.map((id) => {
      const c = s.chats[id];
      return c ? `${c.phase}:${c.asks.length}:${c.error ? 1 : 0}` : "";
    }).join("\n"),
  );
  return useMemo(() => {
    const src = { waiting, finished, failed, running, chats: useChatStore.getState().chats };
    const out: Record<string, DisplayState> = {};
    for (const id of key ? key.split("\n") : []) out[id] = sessionState(signalsFrom(src, id));
    return out;
  }, [key, chatKey, waiting, finished, failed, running]);
}

/** Which of the given sessions' chats wait on a question of the agent, kept current: re-renders
 *  when a chat's first question comes or its last goes, not on every streamed word. */
export function useAskingSessions(ids: readonly string[]): ReadonlySet<string> {
  const key = useChatStore((s) => ids.filter((id) => (s.chats[id]?.asks.length ?? 0) > 0).join("\n"));
  return useMemo(() => new Set(key ? key.split("\n") : []), [key]);
}

/** The display state of one session, kept current. */
export function useDisplayState(id: string): DisplayState {
  return useDisplayStates([id])[id] ?? "idle";
}

/** Every workspace's folded state, kept current. */
export function useWorkspaceStates(): Record<string, DisplayState> {
  const sessions = useWorkspaceState((s) => s.sessions);
  const states = useDisplayStates(sessions.map((s) => s.id));
  return useMemo(() => {
    const by: Record<string, DisplayState[]> = {};
    for (const s of sessions) (by[s.workspaceId] ??= []).push(states[s.id] ?? "idle");
    return Object.fromEntries(Object.entries(by).map(([id, list]) => [id, foldStates(list)]));
  }, [sessions, states]);
}
