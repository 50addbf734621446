// The window-level key handler: switching workspaces and sessions, layouts and block moves, closing sessions.
import { emitPageEvent } from "../lib/events";
import { pageChord } from "../lib/keymap";
import { overlayOpen } from "../common/modal";
import { useConfirm } from "../common/confirm";
import { useWorkspaceState, sessionsOf } from "../workspace/workspaceState";
import { useOpenTabs, useShellFlags, useView, shellIsModal } from "./shellStores";
import { openModal, openWorkspace, selectView } from "./operations";
import { askCloseSession, openTerminal } from "../stage/actions";
import { useDrawer } from "../stage/drawer";
import { effectiveLayout, useArranged } from "../stage/stageModel";
import { focusNextWaiting } from "../palette/builtinItems";
import { toggleChatView } from "../chat/handoff";
import { useHosts } from "../hosts/hostsStore";

type PaletteFlag = "commandPalette" | "promptsPalette" | "historyPalette" | "quickSwitcher" | "searchPalette" | "shortcutSheet";
const PALETTES: PaletteFlag[] = ["commandPalette", "promptsPalette", "historyPalette", "quickSwitcher", "searchPalette", "shortcutSheet"];

function togglePalette(flag: PaletteFlag): void {
  const f = useShellFlags.getState();
  f.set({ [flag]: !f[flag] });
}

function anyPaletteOpen(): boolean {
  const f = useShellFlags.getState();
  return PALETTES.some((p) => f[p]);
}

function isEditing(target: EventTarget | null, inTerminal: boolean): boolean {
  if (inTerminal || !(target instanceof HTMLElement)) return false;
  return target.matches("input, textarea, select, [contenteditable=''], [contenteditable='true']");
}

function onStage(): boolean {
  return useView.getState().view === "terminals" && !!useWorkspaceState.getState().focusedWorkspaceId;
}

function stageOrder() {
  const st = useWorkspaceState.getState();
  const ws = st.workspaces.find((w) => w.id === st.focusedWorkspaceId);
  const ordered = sessionsOf(st.sessions, st.focusedWorkspaceId).filter((s) => s.kind !== "ssh");
  return effectiveLayout(ws, useArranged.getState().ids, ordered).order;
}

function openTab(ids: string[], i: number) {
  const id = ids[i];
  if (id) openWorkspace(id);
}

export function handleKey(e: KeyboardEvent): void {
  if ((e.defaultPrevented && !(e as KeyboardEvent & { caldrowPass?: boolean }).caldrowPass) || e.isComposing) return;
  if (useConfirm.getState().current) return;
  const target = e.target as HTMLElement | null;
  const inTerminal = !!target?.closest?.(".terminal-view");
  const editing = isEditing(target, inTerminal);
  const modal = shellIsModal(useShellFlags.getState());
  // Ctrl+`: a chat's terminal drawer, from the chat or from the drawer's own terminal.
  if (e.code === "Backquote" && e.ctrlKey && !e.metaKey && !e.altKey && !modal) {
    const s = useWorkspaceState.getState();
    const focused = s.sessions.find((x) => x.id === s.focusedSessionId);
    if (focused && focused.agentView === "chat" && focused.kind !== "ssh") {
      e.preventDefault();
      useDrawer.getState().toggle(focused.id);
    }
    return;
  }
  const chord = pageChord(e, inTerminal);
  if (!chord) return;
  const act = (run: () => void) => {
    e.preventDefault();
    run();
  };
  const st = useWorkspaceState.getState();
  const digit = /^Digit([0-9])$/.exec(chord.code)?.[1];

  if (modal) {
    if (chord.mod && e.key.toLowerCase() === "w") e.preventDefault();
    return;
  }
  if (e.key === "Escape" && !editing && !inTerminal && st.focusedWorkspaceId && st.zoomedByWorkspace[st.focusedWorkspaceId] && !overlayOpen()) {
    return act(() => st.setZoom(null));
  }
  if (e.key === "?" && !e.ctrlKey && !e.metaKey && !e.altKey && !editing && !inTerminal) return act(() => togglePalette("shortcutSheet"));
  // ⌃⇧digit and ⌘⇧[ ]: workspace tabs.
  if (chord.shift && !chord.alt && (chord.mod || chord.ctrl) && (digit || chord.code === "BracketLeft" || chord.code === "BracketRight")) {
    const ids = useOpenTabs.getState().ids.filter((id) => st.workspaces.some((w) => w.id === id));
    if (digit && digit !== "0") return act(() => openTab(ids, Number(digit) - 1));
    if (!digit && ids.length) {
      const cur = onStage() ? ids.indexOf(st.focusedWorkspaceId!) : -1;
      const next = chord.code === "BracketRight" ? (cur < 0 ? 0 : (cur + 1) % ids.length) : cur < 0 ? ids.length - 1 : (cur - 1 + ids.length) % ids.length;
      return act(() => openTab(ids, next));
    }
    if (!digit) return act(() => undefined);
  }
  if (!chord.mod) return;
  const key = e.key.toLowerCase();
  if (key === "enter" && !chord.shift && !chord.alt) {
    if (editing) return;
    return act(() => focusNextWaiting());
  }
  if (!chord.alt) {
    if (key === "k" && !chord.shift) return act(() => togglePalette("commandPalette"));
    if (key === "j" && !chord.shift) return act(() => togglePalette("promptsPalette"));
    if (key === "p" && !chord.shift) return act(() => togglePalette("quickSwitcher"));
    if (key === "r" && !chord.shift) return act(() => togglePalette("historyPalette"));
    if (key === "f" && chord.shift) return act(() => togglePalette("searchPalette"));
  }
  if (anyPaletteOpen() && (key === "t" || key === "w")) return act(() => undefined);
  if (chord.code === "Backslash" && !chord.shift && onStage() && st.focusedSessionId) return act(() => emitPageEvent("toggle-focus"));
  if (key === "n" && !chord.shift && !chord.alt) return act(() => openModal());
  if (key === "," && !chord.shift) return act(() => selectView("settings"));
  if (key === "t" && chord.shift && !chord.alt) {
    return act(() => {
      const s = onStage() ? st.sessions.find((x) => x.id === st.focusedSessionId) : null;
      if (s && s.kind !== "ssh") void toggleChatView(s.id);
    });
  }
  if (key === "t" && !chord.shift && !chord.alt) {
    return act(() => {
      if (!st.focusedWorkspaceId) return;
      openTerminal(st.focusedWorkspaceId);
      if (!onStage()) openWorkspace(st.focusedWorkspaceId);
    });
  }
  if (key === "w" && !chord.alt) {
    if (chord.shift) return;
    return act(() => {
      // An SSH connection on screen closes like a session.
      const conn = useView.getState().view === "hosts" ? st.sessions.find((x) => x.id === useHosts.getState().activeSessionId && x.kind === "ssh") : null;
      if (conn) return useHosts.getState().closeConnection(conn.id);
      if (!onStage() || !st.focusedSessionId) return;
      const s = st.sessions.find((x) => x.id === st.focusedSessionId);
      if (s) void askCloseSession(s);
    });
  }
  const order = onStage() ? stageOrder() : [];
  if (order.length === 0) return;
  if (chord.alt && !chord.shift) {
    const dirs: Record<string, string> = { ArrowLeft: "left", ArrowRight: "right", ArrowUp: "up", ArrowDown: "down" };
    if (dirs[chord.code]) return act(() => emitPageEvent("move-block", { dir: dirs[chord.code] }));
    if (digit && Number(digit) >= 1 && Number(digit) <= 5) return act(() => emitPageEvent("quiet-layout", { index: Number(digit) - 1 }));
    return;
  }
  if (editing && (key.startsWith("arrow") || key === "tab")) return;
  const cur = order.findIndex((s) => s.id === st.focusedSessionId);
  const step = (d: number) => act(() => st.focusSession(order[(((cur < 0 ? 0 : cur) + d) % order.length + order.length) % order.length].id));
  if (chord.code === "BracketRight" || key === "arrowright" || (key === "tab" && !chord.shift)) return step(1);
  if (chord.code === "BracketLeft" || key === "arrowleft" || (key === "tab" && chord.shift)) return step(-1);
  if (digit && digit !== "0" && !chord.shift) {
    const s = order[Number(digit) - 1];
    if (s) act(() => st.focusSession(s.id));
  }
}
