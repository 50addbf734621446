// A chat in its own worktree: the worktree is made on a branch of its own, the chat opens in it
// with the project folder's trust, a setup command runs in its terminal, and a prompt follows
// once that command is done. Also the terminal hand-off that "Try it" shares.
import { commands, type SessionWorktree } from "../ipc/commands";
import { invoke } from "../ipc/bridge";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import { copyTrust } from "./trustStore";
import { applyToChat, setMuted } from "./transport";
import { sendMessage } from "./channel";
import { useDrawer } from "../state/drawer";
import { startWithCommand } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { addWorktree } from "./worktreeStore";

export const NO_FOLDER = "This workspace has no folder — give it one in its settings.";
const TOAST_AFTER_MS = 400;
const SETTLE_MS = 1_500;
const POLL_MS = 2_000;
const SETUP_LIMIT_MS = 30 * 60_000;

export interface WorktreeChatOptions {
  title?: string | null;
  prompt?: string;
  background?: boolean;
  quiet?: boolean;
  mode?: string | null;
  onSession?: (sessionId: string) => void;
}

interface CreateAnswer {
  worktree: SessionWorktree;
  copied: string[];
  skipped: string[];
  setup: string | null;
}

const chatNote = (id: string, text: string) => applyToChat(id, { type: "local/notice", tone: "info", text });
const sleep = (ms: number) => new Promise<void>((done) => setTimeout(done, ms));
const exists = (sessionId: string) => useWorkspaceState.getState().sessions.some((s) => s.id === sessionId);

/** The note a new worktree chat starts with. */
export function worktreeNote(a: Pick<CreateAnswer, "copied" | "skipped"> & { worktree: Pick<SessionWorktree, "branch" | "base"> }): string {
  let note = `In its own worktree: ${a.worktree.branch}, from ${a.worktree.base}.`;
  if (a.copied.length) note += ` Copied ${a.copied.join(", ")}.`;
  if (a.skipped.length) note += ` Not copied: ${a.skipped.join(", ")}.`;
  return note;
}

/** Waits until the setup command is done: the shell shows no foreground program twice in a row. */
export async function setupDone(sessionId: string, started: Promise<boolean>): Promise<void> {
  if (!(await started)) return;
  await sleep(SETTLE_MS);
  const until = Date.now() + SETUP_LIMIT_MS;
  let idle = 0;
  while (Date.now() < until && exists(sessionId)) {
    const fg = await commands.ptyForeground(sessionId).catch(() => null);
    idle = fg === null || fg === undefined ? idle + 1 : 0;
    if (idle >= 2) return;
    await sleep(POLL_MS);
  }
}

/** Makes the worktree and opens a Claude chat in it; null when it couldn't (a toast says why). */
export async function makeWorktreeChat(workspaceId: string, o: WorktreeChatOptions = {}): Promise<{ sessionId: string; worktree: SessionWorktree } | null> {
  const ws = useWorkspaceState.getState();
  const workspace = ws.workspaces.find((w) => w.id === workspaceId);
  const cwd = workspace?.cwd?.trim();
  if (!cwd) {
    toast.error("Couldn't make a worktree", NO_FOLDER);
    return null;
  }
  let waiting: string | null = null;
  const slow = setTimeout(() => (waiting = toast.push({ kind: "info", title: "Making a worktree…", body: o.title || workspace?.name, duration: 0 })), TOAST_AFTER_MS);
  let made: CreateAnswer;
  try {
    made = await invoke<CreateAnswer>("session_worktree_create", { workspaceId, cwd, title: o.title ?? null });
  } catch (e) {
    toast.error("Couldn't make a worktree", errorText(e));
    return null;
  } finally {
    clearTimeout(slow);
    if (waiting) toast.dismiss(waiting);
  }
  const w = made.worktree;
  addWorktree(w);
  copyTrust(workspaceId, cwd, w.path);

  const session = useWorkspaceState.getState().openSession(workspaceId, {
    kind: "claude",
    agentView: "chat",
    initialCwd: w.path,
    worktree: { id: w.id, path: w.path, branch: w.branch, base: w.base },
    ...(o.title ? { name: o.title } : {}),
    background: o.background,
  });
  const id = session.id;
  if (o.quiet) setMuted(id, true);
  if (o.mode) useWorkspaceState.getState().patchSession(id, { chatMode: o.mode });
  o.onSession?.(id);
  if (!o.background) {
    emitPageEvent("open-workspace", { id: workspaceId });
    useWorkspaceState.getState().focusSession(id);
  }
  chatNote(id, worktreeNote(made));

  const setup = made.setup?.trim();
  let started: Promise<boolean> | null = null;
  if (setup) {
    useDrawer.getState().set(id, { open: true });
    started = startWithCommand(id, setup);
    chatNote(id, `Setting it up: ${setup} runs in the terminal below.`);
  }
  if (o.prompt) {
    const prompt = o.prompt;
    void (async () => {
      if (started) await setupDone(id, started);
      if (exists(id)) await sendMessage(id, prompt);
    })();
  }
  return { sessionId: id, worktree: w };
}


/** Back to the worktree's chat to say what to fix; a fresh chat in its folder when the first one is gone. */
export function sendBack(w: SessionWorktree, sessionId: string | null): string {
  const ws = useWorkspaceState.getState();
  const session = sessionId ? ws.sessions.find((s) => s.id === sessionId) : undefined;
  const id =
    session?.id ??
    ws.openSession(w.workspaceId, {
      kind: "claude",
      agentView: "chat",
      initialCwd: w.path,
      worktree: { id: w.id, path: w.path, branch: w.branch, base: w.base },
      ...(w.title ? { name: w.title } : {}),
    }).id;
  emitPageEvent("open-workspace", { id: session?.workspaceId ?? w.workspaceId });
  useWorkspaceState.getState().focusSession(id);
  chatNote(
    id,
    session ? "Back from review — tell Claude what to fix." : `Back in ${w.branch} — its first chat was closed, so this one starts fresh. Tell Claude what to fix.`,
  );
  return id;
}

/** Opens a terminal in the worktree's folder and starts the project there when it says how. */
export async function tryWorktree(w: SessionWorktree): Promise<string> {
  const command = (await commands.projectRunCommand(w.path).catch(() => null))?.command ?? null;
  const session = useWorkspaceState.getState().openSession(w.workspaceId, { initialCwd: w.path, name: `Try · ${w.branch}` });
  if (command) void startWithCommand(session.id, command);
  emitPageEvent("open-workspace", { id: w.workspaceId });
  useWorkspaceState.getState().focusSession(session.id);
  toast.info(
    `Trying ${w.branch}`,
    command
      ? `${command} — in its own folder; your main folder isn't touched. If the app runs from there too, it gets another port.`
      : "Nothing in the project says how to start it — run it here as you would.",
  );
  return session.id;
}
