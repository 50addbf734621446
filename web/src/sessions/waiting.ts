// Bringing a session that waits for the user into view: the title bar's waiting button, ⌘↵ and
// Home's live cards end here. The session is shown and focused, and its pending request is scrolled
// into view with its first answer focused; a block too small to show the whole card goes to full view.
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { useAttention } from "../terminal/watchers";
import { useChatStore } from "../chat/store";
import { useHosts } from "../state/hostsStore";
import { openWorkspace, selectView } from "../state/navigation";
import { useView } from "../state/shellStores";
import { waitingSessions } from "../tasks/titleLinks";

/** Brings a session on screen: an SSH connection becomes the active one, which the body shows; any other is focused in its workspace. */
export function showSession(s: SessionEntry): void {
  if (s.kind === "ssh") {
    selectView("hosts");
    useHosts.getState().setActiveSession(s.id);
    return;
  }
  openWorkspace(s.workspaceId);
  useWorkspaceState.getState().focusSession(s.id);
}

/** The session marked waiting the earliest, if any. */
export function earliestWaiting(sessions: readonly SessionEntry[], marks: Record<string, number>): SessionEntry | null {
  let best: SessionEntry | null = null;
  for (const s of sessions) if (s.id in marks && (!best || marks[s.id] < marks[best.id])) best = s;
  return best;
}

/** Shows the session marked waiting the earliest and brings its request into view. */
export function focusNextWaiting(): void {
  const s = earliestWaiting(useWorkspaceState.getState().sessions, useAttention.getState().waiting);
  if (s) bringIntoView(s);
}

/** The waiting button: the earliest marked session, else the first chat with a pending request. */
export function openFirstWaiting(): void {
  const { marked, asking } = waitingSessions(useWorkspaceState.getState().sessions, useAttention.getState().waiting, (id) => useChatStore.getState().chats[id]?.asks.length ?? 0);
  if (marked.length) focusNextWaiting();
  else if (asking[0]) bringIntoView(asking[0]);
}

export function bringIntoView(s: SessionEntry): void {
  showSession(s);
  if (s.kind !== "ssh") void revealRequest(s.id);
}

const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

async function frames(n: number): Promise<void> {
  for (let i = 0; i < n; i++) await nextFrame();
}

/** Waits (a few frames at most) for something on screen; null when it never comes. */
async function settle<T>(find: () => T | null, tries = 30): Promise<T | null> {
  for (let i = 0; i < tries; i++) {
    const v = find();
    if (v) return v;
    await nextFrame();
  }
  return null;
}

function shownCard(sessionId: string): HTMLElement | null {
  const view = [...document.querySelectorAll<HTMLElement>('[data-testid="session-view"][data-shown="true"]')].find((v) => v.dataset.sessionId === sessionId);
  return view?.querySelector<HTMLElement>('[data-testid="chat-ask"]') ?? null;
}

/** Whether the card fits the visible height of the list it scrolls in. */
export function cardFits(cardHeight: number, visibleHeight: number): boolean {
  return cardHeight <= visibleHeight;
}

/** Scrolls a chat's pending request into view and focuses its first answer, enlarging its block when needed. */
export async function revealRequest(sessionId: string): Promise<void> {
  let card = await settle(() => shownCard(sessionId));
  if (!card) return;
  const list = card.closest<HTMLElement>('[data-testid="chat-scroll"]');
  const st = useWorkspaceState.getState();
  const blocks = st.sessions.filter((x) => x.workspaceId === st.focusedWorkspaceId && x.kind !== "ssh").length;
  if (list && !cardFits(card.getBoundingClientRect().height, list.clientHeight) && blocks > 1 && st.zoomedByWorkspace[st.focusedWorkspaceId ?? ""] !== sessionId) {
    st.setZoom(sessionId);
    // The view moves over its new slot within a frame or two of the stage's layout change.
    await frames(3);
    card = await settle(() => shownCard(sessionId));
    if (!card) return;
  }
  if (useView.getState().view !== "terminals" || useWorkspaceState.getState().focusedSessionId !== sessionId) return;
  card.scrollIntoView?.({ block: "nearest" });
  const first = card.querySelector<HTMLElement>('[data-testid="chat-allow"]') ?? card.querySelector<HTMLElement>("button");
  first?.focus({ preventScroll: true });
}
