// The window-level key handler: the page's shortcuts, resolved by the key map where they were typed.
import { emitPageEvent } from "../lib/events";
import { resolveKey, type KeyContext, type KeyHit, type ShortcutId } from "../lib/keymap";
import { anythingModal, overlayOpen } from "../common/modal";
import { useConfirm } from "../common/confirm";
import { useWorkspaceState, sessionsOf } from "../state/workspaceState";
import { useHosts } from "../state/hostsStore";
import { RAIL_VIEWS, useOpenTabs, useShellFlags, useView, shellIsModal } from "../state/shellStores";
import { openModal, openWorkspace, selectView } from "../state/navigation";
import { activeConnection } from "./bodyView";
import { askCloseSession, openTerminal } from "../stage/actions";
import { useDrawer } from "../state/drawer";
import { effectiveLayout, useArranged } from "../stage/stageModel";
import { focusNextWaiting } from "../palette/builtinItems";
import { toggleChatView } from "../chat/handoff";
import { commands } from "../ipc/commands";

type PaletteFlag = "commandPalette" | "promptsPalette" | "historyPalette" | "quickSwitcher" | "searchPalette" | "shortcutSheet";
const PALETTES: PaletteFlag[] = ["commandPalette", "promptsPalette", "historyPalette", "quickSwitcher", "searchPalette", "shortcutSheet"];
const TOGGLES: Partial<Record<ShortcutId, PaletteFlag>> = {
  commandPalette: "commandPalette",
  quickSwitcher: "quickSwitcher",
  promptsPalette: "promptsPalette",
  historyPalette: "historyPalette",
  searchPalette: "searchPalette",
  shortcutSheet: "shortcutSheet",
};
const MOVES: Partial<Record<ShortcutId, string>> = { moveLeft: "left", moveRight: "right", moveUp: "up", moveDown: "down" };
/** Shortcuts that act on the blocks of the stage: nothing to do without one. */
const STAGE_ONLY = new Set<ShortcutId>(["session", "previousSession", "nextSession", "layout", "moveLeft", "moveRight", "moveUp", "moveDown"]);

function togglePalette(flag: PaletteFlag): void {
  const f = useShellFlags.getState();
  f.set({ [flag]: !f[flag] });
}

function anyPaletteOpen(): boolean {
  const f = useShellFlags.getState();
  return PALETTES.some((p) => f[p]);
}

/** Where a key was typed: in a terminal, in a text field, or elsewhere on the page. */
export function keyContext(target: EventTarget | null): KeyContext {
  if (!(target instanceof Element)) return "page";
  if (target.closest(".terminal-view")) return "terminal";
  return target.matches("input, textarea, select, [contenteditable=''], [contenteditable='true']") ? "editing" : "page";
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

function openTab(hit: KeyHit): void {
  const st = useWorkspaceState.getState();
  const ids = useOpenTabs.getState().ids.filter((id) => st.workspaces.some((w) => w.id === id));
  if (!ids.length) return;
  let i: number;
  if (hit.id === "workspaceTab") i = (hit.n ?? 0) - 1;
  else {
    const cur = onStage() ? ids.indexOf(st.focusedWorkspaceId!) : -1;
    i = hit.id === "nextTab" ? (cur < 0 ? 0 : (cur + 1) % ids.length) : cur < 0 ? ids.length - 1 : (cur - 1 + ids.length) % ids.length;
  }
  if (ids[i]) openWorkspace(ids[i]);
}

function focusedSession() {
  const st = useWorkspaceState.getState();
  return st.sessions.find((x) => x.id === st.focusedSessionId) ?? null;
}

/** Runs a shortcut outside the stage's blocks; false when it does not apply here (the key is left alone). */
function runShortcut(hit: KeyHit): boolean {
  const st = useWorkspaceState.getState();
  const palette = TOGGLES[hit.id];
  if (palette) return togglePalette(palette), true;
  switch (hit.id) {
    case "workspaceTab":
    case "previousTab":
    case "nextTab":
      return openTab(hit), true;
    case "view": {
      const v = RAIL_VIEWS[(hit.n ?? 0) - 1];
      return v ? (selectView(v.view), true) : false;
    }
    case "nextWaiting":
      return focusNextWaiting(), true;
    case "settings":
      return selectView("settings"), true;
    case "quit":
      return void commands.quitApp().catch(() => undefined), true;
    case "newWorkspace":
      return openModal(), true;
    case "fullView":
      if (!onStage() || !st.focusedSessionId) return false;
      return emitPageEvent("toggle-focus"), true;
    case "findInSession": {
      const s = onStage() ? focusedSession() : null;
      if (!s) return false;
      return emitPageEvent("find-in-session", { sessionId: s.id }), true;
    }
  }
  // While a palette is open, new terminals and closing wait until it is gone.
  if ((hit.id === "newTerminal" || hit.id === "closeSession") && anyPaletteOpen()) return true;
  switch (hit.id) {
    case "newTerminal":
      if (st.focusedWorkspaceId) {
        openTerminal(st.focusedWorkspaceId);
        if (!onStage()) openWorkspace(st.focusedWorkspaceId);
      }
      return true;
    case "toggleChat": {
      const s = onStage() ? focusedSession() : null;
      if (s && s.kind !== "ssh") void toggleChatView(s.id);
      return true;
    }
    case "closeConnection": {
      const ssh = activeConnection();
      if (ssh) useHosts.getState().closeConnection(ssh);
      return true;
    }
    case "closeSession": {
      const ssh = activeConnection();
      if (ssh) useHosts.getState().closeConnection(ssh);
      else if (onStage()) {
        const s = focusedSession();
        if (s) void askCloseSession(s);
      }
      return true;
    }
  }
  return false;
}

/** The shortcuts that move between the stage's blocks and arrange them. */
function runOnStage(hit: KeyHit): boolean {
  const order = onStage() ? stageOrder() : [];
  if (order.length === 0) return false;
  const st = useWorkspaceState.getState();
  const dir = MOVES[hit.id];
  if (dir) return emitPageEvent("move-block", { dir }), true;
  if (hit.id === "layout") return emitPageEvent("quiet-layout", { index: (hit.n ?? 1) - 1 }), true;
  if (hit.id === "session") {
    const s = order[(hit.n ?? 0) - 1];
    if (s) st.focusSession(s.id);
    return !!s;
  }
  const cur = Math.max(0, order.findIndex((s) => s.id === st.focusedSessionId));
  const d = hit.id === "nextSession" ? 1 : -1;
  st.focusSession(order[(cur + d + order.length) % order.length].id);
  return true;
}

export function handleKey(e: KeyboardEvent): void {
  if (e.defaultPrevented || e.isComposing) return;
  if (useConfirm.getState().current) return;
  const where = keyContext(e.target);
  const hit = resolveKey(e, where);
  // The shell's dialogs and every modal surface that counts itself (review, task board, sheets).
  const modal = shellIsModal(useShellFlags.getState()) || anythingModal();
  // Ctrl+`: a chat's terminal drawer, from the chat or from the drawer's own terminal.
  if (hit?.id === "chatDrawer") {
    const focused = focusedSession();
    if (!modal && focused && focused.agentView === "chat" && focused.kind !== "ssh") {
      e.preventDefault();
      useDrawer.getState().toggle(focused.id);
    }
    return;
  }
  if (modal) {
    // The window's own Ctrl+W must not close it under a dialog.
    if (hit?.id === "closeSession") e.preventDefault();
    return;
  }
  const st = useWorkspaceState.getState();
  if (e.key === "Escape" && where === "page" && st.focusedWorkspaceId && st.zoomedByWorkspace[st.focusedWorkspaceId] && !overlayOpen()) {
    e.preventDefault();
    st.setZoom(null);
    return;
  }
  if (!hit || hit.id === "showHideApp") return;
  // The shortcut sheet is read and searched with the keyboard: while it is open, a chord acts on
  // nothing underneath it. Only the palettes open (its footer offers the command palette), and its
  // own chord closes it.
  if (useShellFlags.getState().shortcutSheet && !TOGGLES[hit.id]) return;
  if (STAGE_ONLY.has(hit.id) ? runOnStage(hit) : runShortcut(hit)) e.preventDefault();
  // A tab number without such a tab, and a block key without blocks, are still the page's.
  else if (hit.id === "workspaceTab" || where === "terminal") e.preventDefault();
}
