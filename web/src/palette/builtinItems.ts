// The palette items of the workspace and terminal areas: workspaces, waiting and open sessions, and
// the commands these areas can run.
import { sectionNamedBy } from "../workspace/settingsLogic";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { useRecents } from "../state/recents";
import { useGitSummaries } from "../state/gitSummary";
import { tildify } from "../lib/paths";
import { emitPageEvent } from "../lib/events";
import { labelAmongSiblings } from "../state/sessionLabels";
import { askCloseSession, openChat, openTerminal } from "../stage/actions";
import { displayStateOf } from "../sessions/sessionDisplay";
import { foldStates } from "../state/displayState";
import { openModal, openWorkspace, selectView } from "../state/navigation";
import { useShellFlags } from "../state/shellStores";
import { redrawAllTerminals } from "../state/terminalRegistry";
import { platformText, shortcutLabel } from "../lib/keymap";
import { toast } from "../common/toasts";
import { useHosts } from "../state/hostsStore";
import { bringIntoView, showSession } from "../sessions/waiting";
import { useUsageDialog } from "../usage/UsageDialogHost";
import { toggleChatView } from "../chat/handoff";
import { askLabel } from "../chat/notices";
import { chatOf } from "../chat/store";
import { clip } from "../notify/texts";
import { newWorktreeChat } from "../chat/views/agentPicker";
import { boardAgent } from "../tasks/agentSeam";
import { openBoardRunSheet, useBoardRuns } from "../tasks/boardRuns";
import { isGoing, runPosition } from "../tasks/runModel";
import { boardRootOf, loadBoard, useTasks } from "../tasks/tasksStore";
import { inboxItems } from "../chat/worktreeStore";
import { setSearchMode } from "./searchMode";
import { registerPaletteItems, type PaletteItem } from "../state/paletteModel";

/** "<workspace> › <label>", the label told apart from its neighbours' exactly as on the blocks. */
export function sessionTitle(s: SessionEntry): string {
  const st = useWorkspaceState.getState();
  if (s.kind === "ssh") return `SSH › ${s.hostLabel ?? "host"}`;
  const ws = st.workspaces.find((w) => w.id === s.workspaceId);
  return `${ws?.name ?? "Workspace"} › ${labelAmongSiblings(s, st.sessions)}`;
}

export { focusNextWaiting, showSession } from "../sessions/waiting";

/** What a waiting session asks of the user, on one line: its chat's first pending request, else a plain nudge. */
function waitingSub(sessionId: string): string {
  const ask = chatOf(sessionId).asks[0];
  return ask ? clip(askLabel(ask), 120) : "needs your input";
}

function workspaceSub(id: string): string {
  const w = useWorkspaceState.getState().workspaces.find((x) => x.id === id)!;
  if (w.worktree) return `worktree · ${w.worktree.branch}`;
  let sub = w.cwd ? tildify(w.cwd) : "~";
  const g = w.cwd ? useGitSummaries.getState().byFolder[w.cwd]?.summary : null;
  if (g?.isRepo) {
    sub += ` · ${g.branch ?? "detached"}`;
    if (g.ahead) sub += ` ↑${g.ahead}`;
    if (g.behind) sub += ` ↓${g.behind}`;
    if (g.changed) sub += ` · ${g.changed} ${g.changed === 1 ? "change" : "changes"}`;
  }
  return sub;
}

export function workspaceItems(): PaletteItem[] {
  const st = useWorkspaceState.getState();
  const { pinned, lastFocusedAt } = useRecents.getState();
  const live = st.workspaces.filter((w) => !w.archived);
  const pins = pinned.map((id) => live.find((w) => w.id === id)).filter((w): w is NonNullable<typeof w> => !!w);
  const rest = live.filter((w) => !pinned.includes(w.id)).sort((a, b) => (lastFocusedAt[b.id] ?? b.created_at) - (lastFocusedAt[a.id] ?? a.created_at));
  const items: PaletteItem[] = [...pins, ...rest].map((w) => ({
    key: `w:${w.id}`,
    section: "workspaces",
    label: w.name,
    sub: workspaceSub(w.id),
    keywords: [w.group ?? "", w.cwd ?? ""].filter(Boolean),
    dot: foldStates(st.sessions.filter((s) => s.workspaceId === w.id).map((s) => displayStateOf(s.id))),
    color: w.color,
    run: () => openWorkspace(w.id),
    mod: { label: "New chat", run: () => (openWorkspace(w.id), openChat(w.id)) },
    alt: { label: "Settings", run: () => emitPageEvent("workspace-settings", { id: w.id }) },
  }));
  for (const s of st.sessions) {
    const state = displayStateOf(s.id);
    if (state === "waiting") {
      items.push({ key: `q:${s.id}`, section: "waiting", label: sessionTitle(s), sub: waitingSub(s.id), dot: "waiting", run: () => bringIntoView(s) });
    }
    if (s.kind === "ssh") continue;
    const folder = sessionFolder(s) ?? "";
    items.push({
      key: `s:${s.id}`,
      section: "sessions",
      label: sessionTitle(s),
      sub: s.agentView === "chat" ? "Claude chat" : folder ? tildify(folder) : undefined,
      keywords: folder ? [folder] : [],
      dot: state,
      run: () => showSession(s),
    });
  }
  return items;
}

/** The board-run entry of a workspace with a folder: going, paused, or an offer to start one over its to-dos. */
function boardRunItem(workspaceId: string, name: string): PaletteItem | null {
  const root = boardRootOf(workspaceId);
  if (!root) return null;
  const run = useBoardRuns.getState().runs[workspaceId];
  const openBoard = () => emitPageEvent("open-tasks", { workspaceId });
  if (run && isGoing(run)) {
    const current = run.queue[run.index];
    const sub = current ? `#${current.num} ${current.title} · ${runPosition(run)}` : `${run.queue.length} tasks`;
    return { key: "c:boardrun", section: "commands", label: "Claude is working through the task board", sub, keywords: ["run queue todo stop"], run: openBoard };
  }
  if (run?.phase === "paused") {
    return { key: "c:boardrun", section: "commands", label: "The board run is paused", sub: `${runPosition(run)} — resume or stop it on the board`, keywords: ["run queue todo resume stop paused"], run: openBoard };
  }
  const entry = useTasks.getState().boards[root];
  if (!entry) void loadBoard(root);
  const todos = entry?.board?.tasks.filter((t) => t.status === "todo").length ?? 0;
  if (!todos) return null;
  return {
    key: "c:boardrun",
    section: "commands",
    label: "Work through the task board",
    sub: `Claude takes ${name}'s ${todos} ${todos === 1 ? "to-do" : "to-dos"} one at a time`,
    keywords: ["claude run queue todo tasks autopilot next bug"],
    run: () => openBoardRunSheet(workspaceId),
  };
}

function plural(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? "" : "s"}`;
}

export function commandItems(): PaletteItem[] {
  const st = useWorkspaceState.getState();
  const ws = st.workspaces.find((w) => w.id === st.focusedWorkspaceId);
  const session = st.sessions.find((s) => s.id === st.focusedSessionId);
  const flags = useShellFlags.getState();
  const git = ws?.cwd ? useGitSummaries.getState().byFolder[ws.cwd]?.summary : null;
  const reason = ws ? boardAgent().worktreeReason(ws.id) : null;
  const board = ws && boardRootOf(ws.id) ? useTasks.getState().boards[boardRootOf(ws.id)!]?.board : null;
  const open = board?.tasks.filter((t) => t.status !== "done").length ?? 0;
  const toReview = inboxItems().length;
  const search = (mode: "sessions" | "chats") => () => (setSearchMode(mode), flags.set({ searchPalette: true }));
  const out: (PaletteItem | false | null | undefined)[] = [
    ws && { key: "c:chat", section: "commands", label: `New Claude chat in ${ws.name}`, keywords: ["claude agent ask"], run: () => (openWorkspace(ws.id), openChat(ws.id)) },
    ws && {
      key: "c:wtchat",
      section: "commands",
      label: `New chat in its own worktree in ${ws.name}`,
      sub: reason ?? "a new branch, so it can't step on other chats",
      keywords: ["worktree branch parallel isolated claude agent"],
      run: () => (reason ? toast.info("No worktree here", reason) : (openWorkspace(ws.id), void newWorktreeChat(ws.id))),
    },
    ws && { key: "c:term", section: "commands", label: `New terminal in ${ws.name}`, hint: shortcutLabel("newTerminal"), keywords: ["shell"], run: () => (openWorkspace(ws.id), openTerminal(ws.id)) },
    ws && git?.isRepo && {
      key: "c:review",
      section: "commands",
      label: `Review changes in ${ws.name}`,
      sub: git.changed ? plural(git.changed, "change") : "working tree clean",
      keywords: ["git diff commit"],
      run: () => emitPageEvent("open-changes", { cwd: ws.cwd }),
    },
    !!ws?.cwd && { key: "c:tasks", section: "commands", label: `Tasks in ${ws.name}`, sub: open ? `${open} open` : "bugs, features and to-dos", keywords: ["board bugs issues todo features backlog"], run: () => emitPageEvent("open-tasks", { workspaceId: ws.id }) },
    ws && { key: "c:docs", section: "commands", label: "Markdown docs", sub: ws.name, keywords: ["readme notes md documents"], run: () => emitPageEvent("open-docs", { cwd: null }) },
    ws && boardRunItem(ws.id, ws.name),
    ws && { key: "c:wsset", section: "commands", label: `Workspace settings — ${ws.name}`, sub: "rename, agent, folder, env, delete", run: (query) => emitPageEvent("workspace-settings", { id: ws.id, section: sectionNamedBy(query ?? "") }) },
    session && session.kind !== "ssh" && {
      key: "c:face",
      section: "commands",
      label: session.agentView === "chat" ? "Exit Claude — back to the terminal" : "Open Claude here",
      sub: sessionFolder(session) ? tildify(sessionFolder(session)!) : undefined,
      hint: shortcutLabel("toggleChat"),
      run: () => void toggleChatView(session.id),
    },
    {
      key: "c:toreview",
      section: "commands",
      label: "To review…",
      sub: toReview ? `${toReview} finished in their own worktrees` : "finished work from chats and tasks in their own worktrees",
      keywords: ["worktree merge branch inbox finished review"],
      run: () => emitPageEvent("open-to-review"),
    },
    { key: "c:ws", section: "commands", label: "New workspace", hint: shortcutLabel("newWorkspace"), keywords: ["create project add folder clone"], run: () => openModal() },
    { key: "c:home", section: "commands", label: "Go to Workspaces", keywords: ["home"], run: () => selectView("home") },
    { key: "c:hosts", section: "commands", label: "Go to Hosts", keywords: ["ssh servers"], run: () => selectView("hosts") },
    { key: "c:lib", section: "commands", label: "Go to Library", keywords: ["prompts snippets"], run: () => selectView("prompts") },
    { key: "c:find", section: "commands", label: "Search all sessions", hint: shortcutLabel("searchPalette"), keywords: ["find grep scrollback"], run: search("sessions") },
    { key: "c:findchats", section: "commands", label: "Search past chats…", sub: "what you and Claude said, in every workspace", keywords: ["find claude conversations history resume transcripts"], run: search("chats") },
    { key: "c:prompts", section: "commands", label: "Insert a saved prompt", hint: shortcutLabel("promptsPalette"), keywords: ["library"], run: () => flags.set({ promptsPalette: true }) },
    { key: "c:history", section: "commands", label: "Command history", sub: "every command you ran, in all workspaces", hint: shortcutLabel("historyPalette"), run: () => flags.set({ historyPalette: true }) },
    { key: "c:ports", section: "commands", label: "Port forwarding", keywords: ["tunnel"], run: () => selectView("ports") },
    { key: "c:keys", section: "commands", label: platformText("Keychain"), keywords: ["ssh keys passwords"], run: () => selectView("keychain") },
    { key: "c:files", section: "commands", label: "Files", keywords: ["sftp browse"], run: () => selectView("files") },
    session && session.kind !== "ssh" && session.agentView !== "chat" && {
      key: "c:clear",
      section: "commands",
      label: "Clear scrollback",
      sub: labelAmongSiblings(session, st.sessions),
      hint: shortcutLabel("clearScrollback"),
      keywords: ["clear erase wipe screen terminal history"],
      run: () => emitPageEvent("clear-scrollback", { sessionId: session.id }),
    },
    { key: "c:redraw", section: "commands", label: "Redraw terminals", sub: "garbled text? fixes it without clearing the screen", keywords: ["repaint refresh glitch symbols broken font reset"], run: () => redrawAllTerminals() },
    { key: "c:usage", section: "commands", label: "Usage & limits", keywords: ["cost quota tokens"], run: () => useUsageDialog.getState().setOpen(true) },
    { key: "c:settings", section: "commands", label: "Settings", hint: shortcutLabel("settings"), keywords: ["preferences config appearance"], run: () => selectView("settings") },
    { key: "c:keys-help", section: "commands", label: "Keyboard shortcuts", hint: shortcutLabel("shortcutSheet"), keywords: ["keys hotkeys help"], run: () => flags.set({ shortcutSheet: true }) },
    session && { key: "c:close", section: "commands", label: "Close this session", sub: labelAmongSiblings(session, st.sessions), run: () => void askCloseSession(session) },
  ];
  return out.filter((x): x is PaletteItem => !!x);
}

function sessionFolder(s: SessionEntry): string | null {
  return (s.agentView === "chat" ? s.chatCwd ?? s.cwd : s.cwd) ?? null;
}

/** A session in its own worktree asks what becomes of the worktree; any other closes at once. */
export function hostItems(): PaletteItem[] {
  return useHosts.getState().hosts.map((h) => ({
    key: `h:${h.id}`,
    section: "hosts",
    label: `Connect to ${h.label}`,
    sub: h.username ? `${h.username}@${h.hostname}` : h.hostname,
    keywords: ["ssh", h.group ?? ""].filter(Boolean),
    run: () => void useHosts.getState().connectHost(h.id),
  }));
}

export function installBuiltinPaletteItems(): () => void {
  const offs = [registerPaletteItems("workspaces", workspaceItems), registerPaletteItems("hosts", hostItems), registerPaletteItems("workspace-commands", commandItems)];
  return () => offs.forEach((o) => o());
}
