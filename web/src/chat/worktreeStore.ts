// Session worktrees in the page: the list and reviews from the back end, when each one's work
// finished, which wait for review, and the actions on one (merge, keep the branch, discard,
// review, send back).
import { create } from "zustand";
import { commands, type SessionWorktree, type WorktreeReview } from "../ipc/commands";
import { request as confirm } from "../common/confirm";
import { toast } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import { readJson, isRecord, writeJson } from "../lib/storage";
import { tildify } from "../lib/paths";
import { useWorkspaceState } from "../state/workspaceState";
import { ensureGitSummary } from "../state/gitSummary";
import { forgetTrust } from "./trustStore";
import { useChatStore } from "./store";
import { stopChatAndWait } from "./transport";

export const FINISHED_KEY = "caldrow.worktreeFinished.v1";

interface WorktreeState {
  list: SessionWorktree[];
  reviews: Record<string, WorktreeReview>;
  finishedAt: Record<string, number>;
  busy: string[];
  loaded: boolean;
}

function storedFinished(): Record<string, number> {
  const v = readJson(FINISHED_KEY);
  if (!isRecord(v)) return {};
  return Object.fromEntries(Object.entries(v).filter(([, t]) => typeof t === "number")) as Record<string, number>;
}

export const useWorktrees = create<WorktreeState>()(() => ({ list: [], reviews: {}, finishedAt: storedFinished(), busy: [], loaded: false }));

let running: Promise<void> | null = null;
let again = false;

/** One refresh at a time; requests while one runs make it run once more. */
export function refreshWorktrees(): Promise<void> {
  if (running) {
    again = true;
    return running;
  }
  running = (async () => {
    do {
      again = false;
      try {
        const list = await commands.sessionWorktreeList();
        const reviews = list.length ? await commands.sessionWorktreeReview(list.map((w) => w.id)) : [];
        useWorktrees.setState({ list, reviews: Object.fromEntries(reviews.map((r) => [r.id, r])), loaded: true });
      } catch {
        // A failed refresh keeps what the store had.
      }
    } while (again);
  })().finally(() => (running = null));
  return running;
}

let pending: ReturnType<typeof setTimeout> | undefined;

/** A refresh after `ms`; a new schedule replaces one still pending. */
export function scheduleRefresh(ms: number): void {
  clearTimeout(pending);
  pending = setTimeout(() => void refreshWorktrees(), ms);
}

export function cancelScheduledRefresh(): void {
  clearTimeout(pending);
}

export function markFinished(id: string, at = Date.now()): void {
  const finishedAt = { ...useWorktrees.getState().finishedAt, [id]: at };
  useWorktrees.setState({ finishedAt });
  writeJson(FINISHED_KEY, finishedAt);
}

function setBusy(id: string, on: boolean) {
  useWorktrees.setState((s) => ({ busy: on ? [...s.busy, id] : s.busy.filter((b) => b !== id) }));
}

/** A worktree just made goes into the list at once, in place of one with the same id. */
export function addWorktree(w: SessionWorktree): void {
  useWorktrees.setState((s) => ({ list: [...s.list.filter((x) => x.id !== w.id), w] }));
}

export function forgetWorktree(id: string): void {
  const s = useWorktrees.getState();
  const gone = s.list.find((w) => w.id === id);
  if (gone) forgetTrust(gone.workspaceId, gone.path);
  const { [id]: _r, ...reviews } = s.reviews;
  const { [id]: _f, ...finishedAt } = s.finishedAt;
  useWorktrees.setState({ list: s.list.filter((w) => w.id !== id), reviews, finishedAt, busy: s.busy.filter((b) => b !== id) });
  writeJson(FINISHED_KEY, finishedAt);
}

// ---- texts made from a review

export const count = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;

export function summaryText(r: WorktreeReview): string {
  const parts: string[] = [];
  if (r.ahead) parts.push(count(r.ahead, "commit"));
  if (r.dirty) parts.push(`${r.dirty} uncommitted`);
  return parts.length ? parts.join(" · ") : "no changes";
}

export function discardSummary(r: WorktreeReview | undefined): string | null {
  if (!r) return null;
  const parts = [r.ahead ? count(r.ahead, "commit") : "", r.dirty ? count(r.dirty, "uncommitted change") : ""].filter(Boolean);
  return parts.length ? parts.join(" and ") : null;
}

export function mergeRefusal(r: WorktreeReview | undefined, base: string): string | null {
  if (!r) return null;
  // A review git couldn't finish (it timed out) knows neither the changes nor the base.
  if (r.error) return r.error;
  if (r.dirty > 0) return `Commit its ${count(r.dirty, "uncommitted change")} in Review first.`;
  if (!r.baseExists) return `${base} isn't there any more.`;
  if (!r.ahead) return `Nothing to merge — no commits beyond ${base}.`;
  return null;
}

export function keepRefusal(r: WorktreeReview | undefined): string | null {
  return r && r.dirty > 0 ? `Commit its ${count(r.dirty, "uncommitted change")} in Review first.` : null;
}

export function timeAgo(then: number, now = Date.now()): string {
  const minutes = Math.floor((now - then) / 60000);
  if (minutes < 1) return "just now";
  if (minutes < 60) return `${minutes}m ago`;
  if (minutes < 24 * 60) return `${Math.floor(minutes / 60)}h ago`;
  return `${Math.floor(minutes / (24 * 60))}d ago`;
}

// ---- the inbox

export interface InboxItem {
  worktree: SessionWorktree;
  review: WorktreeReview;
  sessionId: string | null;
  title: string;
  workspaceName: string;
  finishedAt: number;
}

/** The agent of a worktree's chat is at work or waits for the user: its work isn't finished yet. */
export function agentBusy(sessionId: string): boolean {
  const m = useChatStore.getState().chats[sessionId];
  return !!m && (m.phase === "working" || m.phase === "starting" || m.asks.length > 0);
}

export function inboxItems(s: WorktreeState = useWorktrees.getState(), busyAgent: (sessionId: string) => boolean = agentBusy): InboxItem[] {
  const ws = useWorkspaceState.getState();
  const items: InboxItem[] = [];
  for (const w of s.list) {
    const review = s.reviews[w.id];
    if (s.busy.includes(w.id) || !review || !review.exists || review.error || !(review.dirty > 0 || (review.ahead ?? 0) > 0)) continue;
    const session = ws.sessions.find((x) => x.worktree?.id === w.id);
    if (session && busyAgent(session.id)) continue;
    items.push({
      worktree: w,
      review,
      sessionId: session?.id ?? null,
      title: w.title?.trim() || session?.name?.trim() || "Claude chat",
      workspaceName: ws.workspaces.find((x) => x.id === w.workspaceId)?.name || "Workspace",
      finishedAt: s.finishedAt[w.id] ?? review.lastCommitAt ?? w.createdAt ?? 0,
    });
  }
  return items.sort((a, b) => b.finishedAt - a.finishedAt);
}

// ---- actions

/**
 * Stops the agent of every session working in the worktree and waits until it has ended, then
 * closes the session, one after another: a working agent must not write into a folder that is
 * being removed, nor make its removal fail.
 */
async function stopSessionsOf(id: string): Promise<void> {
  for (const s of useWorkspaceState.getState().sessions.filter((x) => x.worktree?.id === id)) {
    await stopChatAndWait(s.id);
    useWorkspaceState.getState().closeSession(s.id);
  }
}

async function reviewAlone(id: string): Promise<WorktreeReview | undefined> {
  try {
    const [review] = await commands.sessionWorktreeReview([id]);
    if (review) useWorktrees.setState((s) => ({ reviews: { ...s.reviews, [id]: review } }));
    return review;
  } catch {
    return undefined;
  }
}

/** Merge, then remove the worktree and its branch; the error sentence is thrown back to the view. */
export async function mergeWorktree(w: SessionWorktree): Promise<void> {
  setBusy(w.id, true);
  try {
    const merged = await commands.sessionWorktreeMerge(w.id);
    if (merged.into) void ensureGitSummary(merged.into, 0);
    await stopSessionsOf(w.id);
    const where = merged.into ? `, in ${tildify(merged.into)}` : "";
    try {
      await commands.sessionWorktreeRemove(w.id, true, false);
      forgetWorktree(w.id);
      toast.success(`Merged into ${merged.base}`, `${count(merged.commits, "commit")} from ${merged.branch}${where}. Its worktree and branch are gone.`);
    } catch (e) {
      void refreshWorktrees();
      toast.warning(`Merged into ${merged.base} — the worktree stays`, String(e));
    }
  } finally {
    setBusy(w.id, false);
  }
}

export async function keepBranch(w: SessionWorktree): Promise<void> {
  setBusy(w.id, true);
  try {
    const refusal = keepRefusal(await reviewAlone(w.id));
    if (refusal) throw refusal;
    await stopSessionsOf(w.id);
    try {
      await commands.sessionWorktreeRemove(w.id, false, false);
    } catch (e) {
      void refreshWorktrees();
      throw e;
    }
    forgetWorktree(w.id);
    toast.success(`Kept ${w.branch}`, "Its folder is gone; the branch is there for later.");
  } finally {
    setBusy(w.id, false);
  }
}

/** Answers false when the user cancelled. */
export async function discardWorktree(w: SessionWorktree): Promise<boolean> {
  const review = useWorktrees.getState().reviews[w.id] ?? (await reviewAlone(w.id));
  const summary = discardSummary(review);
  const folder = tildify(w.path);
  const ok = await confirm({
    title: `Discard ${w.branch}?`,
    message: summary
      ? `Its ${summary} go for good — the folder ${folder} and the branch are deleted.`
      : `The folder ${folder} and the branch are deleted.`,
    confirmLabel: "Discard",
    danger: true,
  });
  if (!ok) return false;
  setBusy(w.id, true);
  try {
    await stopSessionsOf(w.id);
    try {
      await commands.sessionWorktreeRemove(w.id, true, true);
    } catch (e) {
      void refreshWorktrees();
      throw e;
    }
    forgetWorktree(w.id);
    toast.info(`Discarded ${w.branch}`);
    return true;
  } finally {
    setBusy(w.id, false);
  }
}

export function reviewWorktree(w: SessionWorktree): void {
  emitPageEvent("open-changes", { cwd: w.path });
}
