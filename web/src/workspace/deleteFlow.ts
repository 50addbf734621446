// Taking workspaces away and bringing them back: the delete question with an exact account of what
// goes, the "Undo" notice, restoring from the trash, and workspaces deleted on another computer.
import { commands, type WorktreeStatus, type WorkspaceView } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { ask, request } from "../common/confirm";
import { toast } from "../common/toasts";
import { platformText } from "../lib/keymap";
import { useOpenTabs } from "../state/shellStores";
import { useRecents } from "../state/recents";
import { isSessionBusy } from "../state/sessionHooks";
import { useWorkspaceState } from "../state/workspaceState";

// Where a deleted workspace stood, so that bringing it back puts it there again: its place among
// the open tabs and the pins, and when it was last focused (its age and its place on Home).
interface Place {
  tab: number;
  pin: number;
  at: number | undefined;
}
const places = new Map<string, Place>();

async function deleteRemembering(id: string, opts: { discardWorktreeChanges?: boolean; everywhere?: boolean }): Promise<Record<string, unknown>> {
  const recents = useRecents.getState();
  const place = { tab: useOpenTabs.getState().ids.indexOf(id), pin: recents.pinned.indexOf(id), at: recents.lastFocusedAt[id] };
  const answer = await useWorkspaceState.getState().deleteWorkspace(id, opts);
  places.set(id, place);
  return answer;
}

function putBack(id: string): void {
  const place = places.get(id);
  if (!place) return;
  places.delete(id);
  useRecents.getState().restore(id, place.at, place.pin);
  if (place.tab < 0) return;
  const tabs = useOpenTabs.getState();
  const order = tabs.ids.filter((x) => x !== id);
  order.splice(Math.min(place.tab, order.length), 0, id);
  tabs.open(id);
  tabs.reorder(order);
}

export function countOf(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function nameList(names: string[]): string {
  if (names.length <= 1) return names[0] ?? "";
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  if (names.length <= 4) return `${names.slice(0, -1).join(", ")} and ${names[names.length - 1]}`;
  return `${names.slice(0, 4).join(", ")} and ${names.length - 4} more`;
}

const more = (list: string[], shown: number, total = list.length) => `${list.slice(0, shown).join(", ")}${total > shown ? ` and ${total - shown} more` : ""}`;

export interface Gathered {
  /** undefined: no worktree; null: couldn't be checked. */
  worktree: WorktreeStatus | null | undefined;
  worktreeBranch?: string;
  sessions: number;
  busy: number;
  sessionWorktrees: { exists: boolean; changes: number; branch: string }[];
}

export async function gather(w: WorkspaceView): Promise<Gathered> {
  const st = useWorkspaceState.getState();
  const sessions = st.sessions.filter((s) => s.workspaceId === w.id);
  let worktree: Gathered["worktree"];
  if (w.worktree) {
    try {
      worktree = (await commands.workspaceWorktreeStatus(w.id)) ?? undefined;
    } catch {
      worktree = null;
    }
  }
  const sessionWorktrees = await commands.sessionWorktreeStatus(w.id).catch(() => []);
  return {
    worktree,
    worktreeBranch: w.worktree?.branch,
    sessions: sessions.length,
    busy: sessions.filter((s) => isSessionBusy(s.id)).length,
    sessionWorktrees: Array.isArray(sessionWorktrees) ? sessionWorktrees : [],
  };
}

/** The account of what deleting one workspace takes with it, and whether changes would be lost. */
export function accountOf(g: Gathered): { text: string; dirty: boolean } {
  const parts: string[] = [];
  let dirty = false;
  const wt = g.worktree;
  if (wt === null) {
    parts.push(`Couldn't check the worktree${g.worktreeBranch ? ` ${g.worktreeBranch}` : ""} for uncommitted changes — if it has any, it's kept on disk.`);
  } else if (wt && wt.exists) {
    if (wt.changes > 0) {
      dirty = true;
      parts.push(`${countOf(wt.changes, "uncommitted change")} in the worktree ${wt.branch} will be lost: ${more(wt.sample, 3, Math.max(wt.changes, wt.sample.length))}.`);
    } else parts.push(`Its worktree ${wt.branch} is removed (no uncommitted changes; the branch and its commits are kept).`);
    if (wt.ignored === undefined) parts.push("Ignored files in the worktree (build output, .env…) go too.");
    else if (wt.ignored > 0) {
      const samples = wt.ignoredSample ?? [];
      parts.push(`${countOf(wt.ignored, "git-ignored file")} in it ${wt.ignored === 1 ? "is" : "are"} deleted too${samples.length ? `: ${more(samples, 3, Math.max(wt.ignored, samples.length))}` : ""}.`);
    }
  }
  const sw = g.sessionWorktrees.filter((s) => s.exists);
  if (sw.length) {
    const changed = sw.filter((s) => s.changes > 0);
    if (changed.length) {
      dirty = true;
      const total = changed.reduce((n, s) => n + s.changes, 0);
      parts.push(`${countOf(total, "uncommitted change")} in its chats' worktrees (${changed.map((s) => s.branch).join(", ")}) will be lost.`);
    }
    parts.push(sw.length === 1 ? "Its chat's worktree is removed; a branch with commits is kept." : `Its chats' ${sw.length} worktrees are removed; a branch with commits is kept.`);
  }
  if (g.sessions > 0) parts.push(`${countOf(g.sessions, "open session")}${g.busy ? ` (${g.busy} busy)` : ""} will be stopped.`);
  parts.push("Its Claude login, chats and shell history wait in Recently deleted for 30 days.");
  return { text: parts.join(" "), dirty };
}

function deletedNotice(entries: { id: string; name: string }[]): void {
  const one = entries.length === 1;
  toast.push({
    kind: "info",
    title: one ? `Deleted "${entries[0].name}"` : `Deleted ${entries.length} workspaces`,
    body: `Recently deleted keeps ${one ? "it" : "them"} for 30 days — Settings › Workspaces & privacy.`,
    duration: 8000,
    action: { label: "Undo", run: () => void restoreMany(entries) },
  });
}

function keptWarnings(answer: Record<string, unknown>): void {
  if (answer.worktreeKept) {
    const path = typeof answer.worktreeKept === "string" ? answer.worktreeKept : "The worktree";
    toast.push({ kind: "warning", title: "Worktree kept", body: `${path} has uncommitted changes, so it was left on disk.${answer.worktreeError ? ` git: ${answer.worktreeError}` : ""}`, duration: 0 });
  }
  const kept = Array.isArray(answer.sessionWorktreesKept) ? (answer.sessionWorktreesKept as string[]) : [];
  if (kept.length) {
    toast.push({ kind: "warning", title: kept.length === 1 ? "A worktree was kept" : `${kept.length} worktrees were kept`, body: `They have uncommitted changes, so they were left on disk: ${kept.join(", ")}`, duration: 0 });
  }
}

/** Asks, deletes and reports; answers whether the workspace was deleted. */
export async function deleteOne(w: WorkspaceView): Promise<boolean> {
  const g = await gather(w);
  const { text, dirty } = accountOf(g);
  const title = `Delete workspace "${w.name}"?`;
  let everywhere = false;
  if (w.syncShared) {
    const a = await ask({
      title,
      message: platformText(`It syncs to your other Macs. Remove it from this Mac only — they keep it, and Recently deleted can bring it back here for 30 days — or delete it on all your Macs, for good. ${text}`),
      altLabel: platformText("Remove from this Mac"),
      confirmLabel: platformText("Delete on all your Macs"),
      danger: true,
    });
    if (a === "cancel") return false;
    everywhere = a === "confirm";
  } else if (!(await request({ title, message: text, confirmLabel: dirty ? "Delete and discard changes" : "Delete", danger: true }))) return false;
  try {
    const answer = await deleteRemembering(w.id, { discardWorktreeChanges: dirty, everywhere });
    keptWarnings(answer);
    if (answer.trashed) deletedNotice([{ id: w.id, name: w.name }]);
    return true;
  } catch (error) {
    toast.error(`Couldn't delete "${w.name}"`, errorText(error));
    return false;
  }
}

/** The combined account of deleting several workspaces, and which of them would lose changes. */
export function combinedAccount(list: { w: WorkspaceView; g: Gathered }[]): { text: string; dirty: Set<string> } {
  const parts = [`${nameList(list.map((x) => x.w.name))}.`];
  const dirty = new Set<string>();
  const changed: string[] = [];
  const unchecked: string[] = [];
  let worktrees = 0;
  let ignored = 0;
  let sessions = 0;
  let busy = 0;
  for (const { w, g } of list) {
    const n = (g.worktree?.exists ? g.worktree.changes : 0) + g.sessionWorktrees.filter((s) => s.exists).reduce((a, s) => a + s.changes, 0);
    if (n > 0) {
      dirty.add(w.id);
      changed.push(`${w.name} (${countOf(n, "change")})`);
    }
    if (g.worktree === null) unchecked.push(w.name);
    if (g.worktree?.exists) {
      worktrees++;
      ignored += g.worktree.ignored ?? 0;
    }
    worktrees += g.sessionWorktrees.filter((s) => s.exists).length;
    sessions += g.sessions;
    busy += g.busy;
  }
  if (changed.length) parts.push(`Uncommitted changes in their worktrees will be lost: ${changed.join(", ")}.`);
  if (unchecked.length) parts.push(`Couldn't check the worktree of ${nameList(unchecked)} for uncommitted changes — if it has any, it's kept on disk.`);
  if (worktrees) parts.push(`${worktrees === 1 ? "1 worktree is removed" : `${worktrees} worktrees are removed`}${ignored ? `, with ${countOf(ignored, "git-ignored file")} (a .env, build output…)` : ""}; branches and their commits are kept.`);
  if (sessions) parts.push(`${countOf(sessions, "open session")}${busy ? ` (${busy} busy)` : ""} will be stopped.`);
  parts.push("Their Claude logins, chats and shell history wait in Recently deleted for 30 days.");
  return { text: parts.join(" "), dirty };
}

/** Deletes two or more workspaces after one question; answers how many went. */
export async function deleteMany(list: WorkspaceView[]): Promise<number> {
  if (list.length === 1) return (await deleteOne(list[0])) ? 1 : 0;
  const gathered = await Promise.all(list.map(async (w) => ({ w, g: await gather(w) })));
  const { text, dirty } = combinedAccount(gathered);
  const shared = list.filter((w) => w.syncShared).length;
  const title = `Delete ${list.length} workspaces?`;
  let everywhere = false;
  if (shared) {
    const lead =
      shared === list.length
        ? "They sync to your other Macs. Remove them from this Mac only — your other Macs keep them — or delete them on all your Macs, for good."
        : shared === 1
          ? "1 of them syncs to your other Macs: remove it from this Mac only — your other Macs keep it — or delete it on all your Macs, for good. The rest are only on this Mac, and go either way."
          : `${shared} of them sync to your other Macs: remove those from this Mac only — your other Macs keep them — or delete them on all your Macs, for good. The rest are only on this Mac, and go either way.`;
    const a = await ask({ title, message: platformText(`${lead} ${text}`), altLabel: platformText("Remove from this Mac"), confirmLabel: platformText("Delete on all your Macs"), danger: true });
    if (a === "cancel") return 0;
    everywhere = a === "confirm";
  } else if (!(await request({ title, message: text, confirmLabel: dirty.size ? "Delete and discard changes" : `Delete ${list.length}`, danger: true }))) return 0;
  const trashed: { id: string; name: string }[] = [];
  let deleted = 0;
  for (const w of list) {
    try {
      const answer = await deleteRemembering(w.id, { discardWorktreeChanges: dirty.has(w.id), everywhere });
      deleted++;
      keptWarnings(answer);
      if (answer.trashed) trashed.push({ id: w.id, name: w.name });
    } catch (error) {
      toast.error(`Couldn't delete "${w.name}"`, errorText(error));
    }
  }
  if (trashed.length) deletedNotice(trashed);
  else if (deleted) toast.success(deleted === list.length ? `Deleted ${deleted} workspaces` : `Deleted ${deleted} of ${list.length} workspaces`);
  return deleted;
}

/** What removing a workspace whose folder is missing is called: shared ones stay on the other computers. */
export const removeMissingLabel = (w: WorkspaceView) => (w.syncShared ? platformText("Remove from this Mac") : "Delete workspace");

/** Removes a workspace whose folder is not on this computer; shared ones stay on the others. */
export async function removeMissing(w: WorkspaceView): Promise<boolean> {
  const n = useWorkspaceState.getState().sessions.filter((s) => s.workspaceId === w.id).length;
  const stops = n ? ` ${countOf(n, "open session")} will be stopped.` : "";
  const ok = await request(
    w.syncShared
      ? { title: platformText(`Remove "${w.name}" from this Mac?`), message: platformText(`Its folder isn't on this Mac. Your other Macs keep it — you can follow it here again from Settings → Account.${stops}`), confirmLabel: platformText("Remove from this Mac"), danger: true }
      : {
          title: `Delete workspace "${w.name}"?`,
          message: platformText(`Its folder isn't on this Mac, and the workspace isn't shared to your other Macs — this is its only copy. Deleting it removes it with its Claude login, chats and shell history — Recently deleted keeps them for 30 days; no folder is touched.${stops}`),
          confirmLabel: "Delete",
          danger: true,
        },
  );
  if (!ok) return false;
  try {
    const answer = await deleteRemembering(w.id, { everywhere: false });
    if (answer.trashed) deletedNotice([{ id: w.id, name: w.name }]);
    return true;
  } catch (error) {
    toast.error(`Couldn't delete "${w.name}"`, errorText(error));
    return false;
  }
}

/** Restores trashed workspaces one by one; answers how many came back. */
export async function restoreMany(entries: { id: string; name: string }[]): Promise<number> {
  const returned: string[] = [];
  for (const e of entries) {
    try {
      const answer = await useWorkspaceState.getState().restoreWorkspace(e.id);
      returned.push(e.id);
      if (answer && typeof answer.worktreeError === "string") {
        toast.push({ kind: "warning", title: `"${e.name}" is back, without its worktree`, body: `Its branch couldn't be checked out again — choose its folder in Home. git: ${answer.worktreeError}`, duration: 0 });
      }
    } catch (error) {
      toast.error(`Couldn't restore "${e.name}"`, errorText(error));
    }
  }
  const back = returned.length;
  if (back > 0) {
    await useWorkspaceState.getState().refresh();
    returned.forEach(putBack);
    const n = entries.length;
    toast.success(n === 1 ? `"${entries[0].name}" is back` : back === n ? `${n} workspaces are back` : `${back} of ${n} workspaces are back`);
  }
  return back;
}

// ---- trash dialog texts ------------------------------------------------------------------------

const DAY = 86_400_000;

export function deletedAge(deletedAt: number, now = Date.now()): string {
  const days = Math.floor((now - deletedAt) / DAY);
  if (days <= 0) return "today";
  if (days === 1) return "yesterday";
  return `${days} days ago`;
}

export function daysLeft(expiresAt: number, now = Date.now()): string {
  const d = Math.max(1, Math.ceil((expiresAt - now) / DAY));
  return `${d} ${d === 1 ? "day" : "days"} left`;
}

// ---- deleted on another computer ----------------------------------------------------------------

const handled = new Set<string>();

async function forget(id: string, name: string): Promise<void> {
  try {
    if (await commands.workspaceForgetDeleted(id)) {
      toast.push({ kind: "info", title: platformText(`“${name}” was deleted on another of your Macs`), body: platformText("It's gone from this Mac too. Its folder wasn't touched."), duration: 8000 });
    }
  } catch {
    toast.error(`Couldn't remove “${name}”`);
  }
  await useWorkspaceState.getState().refresh();
}

async function choose(id: string, name: string, busy: number): Promise<void> {
  const running = busy === 1 ? " 1 session here is still running — removing it stops it." : busy > 1 ? ` ${busy} sessions here are still running — removing it stops them.` : "";
  const a = await ask({
    title: platformText(`Remove “${name}” from this Mac too?`),
    message: platformText(`It was deleted on another of your Macs.${running} Keeping it makes it this Mac's own; it won't sync. Its folder isn't touched either way.`),
    altLabel: platformText("Keep on this Mac"),
    confirmLabel: platformText("Remove from this Mac"),
    danger: true,
  });
  if (a === "cancel") {
    handled.delete(id);
    return;
  }
  if (a === "confirm") return forget(id, name);
  try {
    await commands.workspaceKeepDeleted(id);
    toast.info(platformText(`“${name}” stays on this Mac`), platformText("It's this Mac's own now — it doesn't sync."));
  } catch {
    toast.error(`Couldn't keep “${name}”`);
  }
  await useWorkspaceState.getState().refresh();
}

/** Handles workspaces deleted elsewhere that this page has not handled yet; run on every list change. */
export function checkDeletedElsewhere(list: WorkspaceView[]): void {
  for (const w of list) {
    if (!(w as { deletedElsewhereAt?: number | null }).deletedElsewhereAt || handled.has(w.id)) continue;
    handled.add(w.id);
    const busy = useWorkspaceState.getState().sessions.filter((s) => s.workspaceId === w.id && isSessionBusy(s.id)).length;
    if (busy === 0) {
      void forget(w.id, w.name);
      continue;
    }
    toast.push({
      kind: "warning",
      title: platformText(`“${w.name}” was deleted on another of your Macs`),
      body: busy === 1 ? "1 session here is still running, so it stays until you choose." : `${busy} sessions here are still running, so it stays until you choose.`,
      duration: 0,
      action: { label: "Choose…", run: () => void choose(w.id, w.name, busy) },
    });
  }
}

export function resetDeletedElsewhereForTests(): void {
  handled.clear();
}
