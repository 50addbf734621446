// What a chat shows of usage limits: the card of a notice that carries a limit hit, and the banner
// above the composer while the workspace's Claude account is at a limit, with the "go on" control.
// The board-run banner sits beside them.
import { useEffect, useState, type RefObject } from "react";
import { limitsStore } from "../../usage/limitsStore";
import { cancelScheduled, useSchedule } from "../../usage/limitSchedules";
import { resetPhrase } from "../../usage/chatUsage";
import { useBoardRuns } from "../../tasks/boardRuns";
import { isGoing } from "../../tasks/runModel";
import { ChatRunBanner } from "../../tasks/RunViews";
import { completeHit, workspaceLimitHit } from "../channel";
import { limitBanner, limitWording } from "../limits";
import type { ChatModel, LimitHit, NoticeItem } from "../model";
import { ColdChatViews } from "./ColdChatViews";
import { chatScheduleKey, continueChatAtReset, endsInLimitHit } from "./goOn";

const TICK_MS = 30_000;
const AFTER_RESET_MS = 500;
// Longer timeouts overflow and fire at once.
const LONGEST_TIMER_MS = 2_147_000_000;
const atReset = (resetsAt: number) => Math.min(LONGEST_TIMER_MS, Math.max(0, resetsAt * 1000 - Date.now()) + AFTER_RESET_MS);

/** The time the wording of a limit is read at: renewed every 30 s while the reset lies ahead, and once at it. */
export function useLimitClock(resetsAt: number | null | undefined): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (resetsAt == null) return;
    const left = resetsAt * 1000 - Date.now();
    if (left <= 0) return;
    const tick = setInterval(() => setNow(Date.now()), TICK_MS);
    const reset = setTimeout(() => setNow(Date.now()), atReset(resetsAt));
    return () => {
      clearInterval(tick);
      clearTimeout(reset);
    };
  }, [resetsAt]);
  return now;
}

function useWorkspaceHit(workspaceId: string): LimitHit | null {
  // Re-read whenever the limits store changes; the judgement itself is cheap.
  const usage = limitsStore((s) => s.byWorkspace[workspaceId]);
  const stored = limitsStore((s) => s.hits[workspaceId]);
  const [, tick] = useState(0);
  const hit = workspaceLimitHit(workspaceId);
  const shown = hit != null;
  useEffect(() => {
    if (!shown) return;
    // A hit without a reset time lapses by age, so the banner looks again every 30 s while shown.
    const every = setInterval(() => tick((n) => n + 1), TICK_MS);
    const t = hit?.resetsAt == null ? null : setTimeout(() => tick((n) => n + 1), atReset(hit.resetsAt));
    return () => {
      clearInterval(every);
      if (t) clearTimeout(t);
    };
  }, [shown, hit?.resetsAt, usage, stored]);
  return hit;
}

const extraOf = (workspaceId: string) => limitsStore.getState().byWorkspace[workspaceId]?.extra_usage ?? null;

export function LimitCard({ item, limit, workspaceId }: { item: NoticeItem; limit: LimitHit; workspaceId: string | null }) {
  const current = workspaceId ? workspaceLimitHit(workspaceId) : null;
  const hit = completeHit(limit, current);
  const now = useLimitClock(hit.resetsAt);
  const words = limitWording(hit, now, workspaceId ? extraOf(workspaceId) : null);
  return (
    <div className="chat-notice is-error is-limit" data-block="notice" role="alert" title={item.text ? `Claude Code: ${item.text}` : undefined} data-testid="limit-card">
      <span aria-hidden className="chat-notice-icon">⚠</span>
      <span className="chat-notice-text">
        <span className="chat-limit-main">{words.main}</span>
        {words.extra && <span className="chat-limit-extra"> {words.extra}</span>}
      </span>
    </div>
  );
}

/** The chat's own last limit hit since the user's last message, when it stopped there. */
function lastHit(chat: ChatModel): LimitHit | null {
  if (!endsInLimitHit(chat.items)) return null;
  for (let i = chat.items.length - 1; i >= 0; i--) {
    const item = chat.items[i];
    if (item.kind === "notice" && item.limit) return item.limit;
  }
  return null;
}

function GoOnControl({ chatId, chat, banner }: { chatId: string; chat: ChatModel; banner: LimitHit }) {
  const key = chatScheduleKey(chatId);
  const waiting = useSchedule(key);
  const runHere = useBoardRuns((s) => Object.values(s.runs).some((r) => r.sessionId === chatId && (isGoing(r) || r.phase === "paused")));
  if (waiting) {
    return (
      <span className="chat-limit-goon">
        <span>Goes on {resetPhrase(waiting.at, Date.now())}</span>
        <button type="button" className="chat-link" onClick={() => cancelScheduled(key)}>Cancel</button>
      </span>
    );
  }
  const own = lastHit(chat);
  if (!own || runHere) return null;
  const hit = completeHit(own, banner);
  if (hit.resetsAt == null) return null;
  return (
    <button
      type="button"
      className="chat-btn"
      title="When the limit resets, tell Claude to go on — in this chat, on this workspace's Claude account"
      onClick={() => continueChatAtReset(chatId, hit)}
    >
      Continue when it resets
    </button>
  );
}

export function LimitBanner({ chatId, chat, workspaceId }: { chatId: string; chat: ChatModel; workspaceId: string }) {
  const hit = useWorkspaceHit(workspaceId);
  const now = useLimitClock(hit?.resetsAt);
  if (!hit) return null;
  return (
    <div className="chat-limit-banner" role="status" aria-live="polite" data-testid="limit-banner">
      <span className="chat-limit-text">{limitBanner(hit, now, extraOf(workspaceId))}</span>
      <GoOnControl chatId={chatId} chat={chat} banner={hit} />
    </div>
  );
}

/** Whether the chat pane is too low for full banners (under 280 px). */
function useSlim(pane: RefObject<HTMLElement | null>): boolean {
  const [slim, setSlim] = useState(false);
  useEffect(() => {
    const el = pane.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const watch = new ResizeObserver(() => setSlim(el.clientHeight > 0 && el.clientHeight < 280));
    watch.observe(el);
    return () => watch.disconnect();
  }, [pane]);
  return slim;
}

/** The banners between the conversation and the composer: the board run of this chat, the limit and the cold cache. */
export function ChatBanners({ chatId, chat, workspaceId, isClaude, pane }: { chatId: string; chat: ChatModel; workspaceId: string; isClaude: boolean; pane: RefObject<HTMLElement | null> }) {
  const slim = useSlim(pane);
  return (
    <>
      <ChatRunBanner chatId={chatId} slim={slim} />
      {isClaude && <LimitBanner chatId={chatId} chat={chat} workspaceId={workspaceId} />}
      {isClaude && <ColdChatViews chatId={chatId} chat={chat} />}
    </>
  );
}
