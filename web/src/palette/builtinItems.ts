// The palette items of the workspace and terminal areas: workspaces, waiting and open sessions, and
// the commands these areas can run.
import { useWorkspaceState, type SessionEntry } from "../workspace/workspaceState";
import { useRecents } from "../workspace/recents";
import { useGitSummaries } from "../workspace/gitSummary";
import { tildify } from "../lib/paths";
import { emitPageEvent } from "../lib/events";
import { baseLabel } from "../stage/stageModel";
import { openTerminal } from "../stage/actions";
import { foldStates } from "../shell/sessionDisplay";
import { openModal, openWorkspace, selectView } from "../shell/operations";
import { useShellFlags } from "../shell/shellStores";
import { useAttention, displayStateOf } from "../terminal/watchers";
import { redrawAllTerminals } from "../terminal/registry";
import { registerPaletteItems, type PaletteItem } from "./paletteModel";

export function sessionTitle(s: SessionEntry): string {
  const st = useWorkspaceState.getState();
  if (s.kind === "ssh") return `SSH › ${s.hostLabel ?? "host"}`;
  const ws = st.workspaces.find((w) => w.id === s.workspaceId);
  return `${ws?.name ?? "Workspace"} › ${baseLabel(s)}`;
}

export function showSession(s: SessionEntry): void {
  openWorkspace(s.workspaceId);
  useWorkspaceState.getState().focusSession(s.id);
}

/** Focuses the next session that waits for the user, after the focused one. */
export function focusNextWaiting(): void {
  const st = useWorkspaceState.getState();
  const waiting = st.sessions.filter((s) => s.id in useAttention.getState().waiting);
  if (!waiting.length) return;
  const i = waiting.findIndex((s) => s.id === st.focusedSessionId);
  showSession(waiting[(i + 1) % waiting.length]);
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
    alt: { label: "Settings", run: () => emitPageEvent("workspace-settings", { id: w.id }) },
  }));
  for (const s of st.sessions) {
    const state = displayStateOf(s.id);
    if (state === "waiting") {
      items.push({ key: `q:${s.id}`, section: "waiting", label: sessionTitle(s), sub: "needs your input", dot: "waiting", run: () => showSession(s) });
    }
    if (s.kind === "ssh") continue;
    const folder = (s.agentView === "chat" ? s.chatCwd ?? s.cwd : s.cwd) ?? "";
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

export function commandItems(): PaletteItem[] {
  const st = useWorkspaceState.getState();
  const ws = st.workspaces.find((w) => w.id === st.focusedWorkspaceId);
  const session = st.sessions.find((s) => s.id === st.focusedSessionId);
  const flags = useShellFlags.getState();
  const out: (PaletteItem | false | undefined)[] = [
    ws && { key: "c:term", section: "commands", label: `New terminal in ${ws.name}`, hint: "⌘T", keywords: ["shell"], run: () => (openWorkspace(ws.id), openTerminal(ws.id)) },
    ws && { key: "c:wsset", section: "commands", label: `Workspace settings — ${ws.name}`, sub: "rename, agent, folder, env, delete", run: () => emitPageEvent("workspace-settings", { id: ws.id }) },
    ws && { key: "c:tasks", section: "commands", label: "Task board", sub: ws.name, keywords: ["todo bugs features board run"], run: () => emitPageEvent("open-tasks", { workspaceId: ws.id }) },
    ws && { key: "c:docs", section: "commands", label: "Markdown docs", sub: ws.name, keywords: ["readme notes md documents"], run: () => emitPageEvent("open-docs", { cwd: null }) },
    { key: "c:ws", section: "commands", label: "New workspace", hint: "⌘N", keywords: ["create project add folder clone"], run: () => openModal() },
    { key: "c:home", section: "commands", label: "Go to Workspaces", keywords: ["home"], run: () => selectView("home") },
    { key: "c:hosts", section: "commands", label: "Go to Hosts", keywords: ["ssh servers"], run: () => selectView("hosts") },
    { key: "c:lib", section: "commands", label: "Go to Library", keywords: ["prompts snippets"], run: () => selectView("prompts") },
    { key: "c:find", section: "commands", label: "Search all sessions", hint: "⌘⇧F", keywords: ["find grep scrollback"], run: () => flags.set({ searchPalette: true }) },
    { key: "c:prompts", section: "commands", label: "Insert a saved prompt", hint: "⌘J", keywords: ["library"], run: () => flags.set({ promptsPalette: true }) },
    { key: "c:ports", section: "commands", label: "Port forwarding", keywords: ["tunnel"], run: () => selectView("ports") },
    { key: "c:keys", section: "commands", label: "Keychain", keywords: ["ssh keys passwords"], run: () => selectView("keychain") },
    { key: "c:files", section: "commands", label: "Files", keywords: ["sftp browse"], run: () => selectView("files") },
    { key: "c:redraw", section: "commands", label: "Redraw terminals", sub: "garbled text? fixes it without clearing the screen", keywords: ["repaint refresh glitch symbols broken font reset"], run: () => redrawAllTerminals() },
    { key: "c:settings", section: "commands", label: "Settings", hint: "⌘,", keywords: ["preferences config appearance"], run: () => selectView("settings") },
    { key: "c:keys-help", section: "commands", label: "Keyboard shortcuts", hint: "?", keywords: ["keys hotkeys help"], run: () => flags.set({ shortcutSheet: true }) },
    session && { key: "c:close", section: "commands", label: "Close this session", sub: baseLabel(session), run: () => useWorkspaceState.getState().closeSession(session.id) },
  ];
  return out.filter((x): x is PaletteItem => !!x);
}

export function installBuiltinPaletteItems(): () => void {
  const offs = [registerPaletteItems("workspaces", workspaceItems), registerPaletteItems("workspace-commands", commandItems)];
  return () => offs.forEach((o) => o());
}
