import { beforeEach, describe, expect, it } from "vitest";
import { handleKey } from "./keyboard";
import { useOpenTabs, useShellFlags, useView } from "../state/shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { installFakeBridge } from "../test/fakeBridge";
import { drawerOf } from "../state/drawer";
import { onPageEvent } from "../lib/events";
import { useConfirm } from "../common/confirm";
import { chordEvent } from "../test/chordEvent";
import { useHosts } from "../state/hostsStore";

const ws = (id: string) => ({ id, name: id, agent: "claude", color: "", created_at: 0 });

function press(init: KeyboardEventInit, target: EventTarget = document.body): KeyboardEvent {
  const e = new KeyboardEvent("keydown", { bubbles: true, cancelable: true, ...init });
  Object.defineProperty(e, "target", { value: target });
  handleKey(e);
  return e;
}

beforeEach(() => {
  localStorage.clear();
  installFakeBridge({ pty_kill: () => null });
  resetWorkspaceStateForTests();
  useWorkspaceState.setState({ workspaces: [ws("a"), ws("b")], loaded: true, focusedWorkspaceId: null });
  useOpenTabs.setState({ ids: ["a", "b"] });
  useView.setState({ view: "home" });
  useShellFlags.getState().closeAll();
  useHosts.setState({ activeSessionId: null });
});

describe("key layer", () => {
  it("Ctrl+W while the new-workspace dialog is open is swallowed and does nothing else", () => {
    useShellFlags.getState().set({ newWorkspace: {} });
    const e = press({ key: "w", code: "KeyW", ctrlKey: true });
    expect(e.defaultPrevented).toBe(true);
  });

  it("Ctrl+Shift+3 with two tabs is consumed; Ctrl+Alt+Shift+] from Home opens the first tab", () => {
    const e = press({ key: "#", code: "Digit3", ctrlKey: true, shiftKey: true });
    expect(e.defaultPrevented).toBe(true);
    expect(useWorkspaceState.getState().focusedWorkspaceId).toBeNull();
    press({ key: "}", code: "BracketRight", ctrlKey: true, altKey: true, shiftKey: true });
    expect(useWorkspaceState.getState().focusedWorkspaceId).toBe("a");
    expect(useView.getState().view).toBe("terminals");
  });

  it("Ctrl+T opens a terminal in the focused workspace and shows the stage; nothing without a workspace", () => {
    press({ key: "t", code: "KeyT", ctrlKey: true });
    expect(useWorkspaceState.getState().sessions).toHaveLength(0);
    useWorkspaceState.getState().focusWorkspace("b");
    useView.setState({ view: "settings" });
    press({ key: "t", code: "KeyT", ctrlKey: true });
    expect(useWorkspaceState.getState().sessions.map((s) => s.workspaceId)).toEqual(["b"]);
    expect(useView.getState().view).toBe("terminals");
  });

  it("inside a terminal Ctrl+T is the shell's and Ctrl+Shift+T is the page's", () => {
    useWorkspaceState.getState().focusWorkspace("a");
    useView.setState({ view: "terminals" });
    const term = document.createElement("div");
    term.className = "terminal-view";
    const inner = document.createElement("textarea");
    term.appendChild(inner);
    document.body.appendChild(term);
    expect(press({ key: "t", code: "KeyT", ctrlKey: true }, inner).defaultPrevented).toBe(false);
    expect(useWorkspaceState.getState().sessions).toHaveLength(0);
    press({ key: "T", code: "KeyT", ctrlKey: true, shiftKey: true }, inner);
    expect(useWorkspaceState.getState().sessions).toHaveLength(1);
    term.remove();
  });

  it("Ctrl+N opens the new-workspace dialog; Ctrl+2 focuses the second session", () => {
    press({ key: "n", code: "KeyN", ctrlKey: true });
    expect(useShellFlags.getState().newWorkspace).toEqual({});
    useShellFlags.getState().closeAll();
    useWorkspaceState.getState().focusWorkspace("a");
    useView.setState({ view: "terminals" });
    const s1 = useWorkspaceState.getState().openSession("a");
    const s2 = useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().focusSession(s1.id);
    press({ key: "2", code: "Digit2", ctrlKey: true });
    expect(useWorkspaceState.getState().focusedSessionId).toBe(s2.id);
  });

  it("opens the palettes and the sheet, and swallows Ctrl+T and Ctrl+W while one is open", () => {
    press({ key: "k", code: "KeyK", ctrlKey: true });
    expect(useShellFlags.getState().commandPalette).toBe(true);
    useWorkspaceState.setState({ focusedWorkspaceId: "a" });
    const t = press({ key: "t", code: "KeyT", ctrlKey: true });
    expect(t.defaultPrevented).toBe(true);
    expect(useWorkspaceState.getState().sessions).toHaveLength(0);
    press({ key: "k", code: "KeyK", ctrlKey: true });
    expect(useShellFlags.getState().commandPalette).toBe(false);
    press({ key: "p", code: "KeyP", ctrlKey: true });
    press({ key: "F", code: "KeyF", ctrlKey: true, altKey: true, shiftKey: true });
    press({ key: "?", code: "Slash", shiftKey: true });
    expect(useShellFlags.getState()).toMatchObject({ quickSwitcher: true, searchPalette: true, shortcutSheet: true });
  });

  it("takes the palettes from a terminal with Ctrl+Shift, and leaves ? to fields and terminals", () => {
    const term = document.createElement("div");
    term.className = "terminal-view";
    const inner = document.createElement("textarea");
    term.appendChild(inner);
    press({ key: "K", code: "KeyK", ctrlKey: true, shiftKey: true }, inner);
    expect(useShellFlags.getState().commandPalette).toBe(true);
    press({ key: "k", code: "KeyK", ctrlKey: true }, inner);
    expect(useShellFlags.getState().commandPalette).toBe(true);
    press({ key: "F", code: "KeyF", ctrlKey: true, altKey: true, shiftKey: true }, inner);
    expect(useShellFlags.getState().searchPalette).toBe(true);
    press({ key: "?", code: "Slash", shiftKey: true }, inner);
    press({ key: "?", code: "Slash", shiftKey: true }, document.createElement("input"));
    expect(useShellFlags.getState().shortcutSheet).toBe(false);
  });

  it("Ctrl+` opens and closes the focused chat's terminal drawer, and leaves a plain terminal alone", () => {
    useWorkspaceState.getState().focusWorkspace("a");
    useView.setState({ view: "terminals" });
    const chat = useWorkspaceState.getState().openSession("a", { agentView: "chat" });
    useWorkspaceState.getState().focusSession(chat.id);
    const backquote = { key: "`", code: "Backquote", ctrlKey: true };
    expect(press(backquote).defaultPrevented).toBe(true);
    expect(drawerOf(chat.id).open).toBe(true);
    press(backquote);
    expect(drawerOf(chat.id).open).toBe(false);
    const term = useWorkspaceState.getState().openSession("a", {});
    useWorkspaceState.getState().focusSession(term.id);
    expect(press(backquote).defaultPrevented).toBe(false);
    expect(drawerOf(term.id).open).toBe(false);
  });

  it("Ctrl+R toggles the command history; in a terminal Ctrl+R stays the shell's and Ctrl+Shift+R opens it", () => {
    const term = document.createElement("div");
    term.className = "terminal-view";
    const inside = document.createElement("textarea");
    term.appendChild(inside);
    const cases: [KeyboardEventInit, EventTarget, boolean][] = [
      [{ key: "r", code: "KeyR", ctrlKey: true }, document.body, true],
      [{ key: "r", code: "KeyR", ctrlKey: true }, document.body, false],
      [{ key: "R", code: "KeyR", ctrlKey: true, shiftKey: true }, document.body, true],
      [{ key: "r", code: "KeyR", ctrlKey: true }, inside, true],
      [{ key: "R", code: "KeyR", ctrlKey: true, shiftKey: true }, inside, false],
    ];
    for (const [init, target, open] of cases) {
      press(init, target);
      expect([init, useShellFlags.getState().historyPalette]).toEqual([init, open]);
    }
  });

  it("from a focused terminal, switches sessions by number and back, views, the sheet, and asks before closing", () => {
    useWorkspaceState.getState().focusWorkspace("a");
    useView.setState({ view: "terminals" });
    const s1 = useWorkspaceState.getState().openSession("a");
    const s2 = useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().focusSession(s1.id);
    const term = document.createElement("div");
    term.className = "terminal-view";
    const inside = document.createElement("textarea");
    term.appendChild(inside);
    const key = (label: string) => press(chordEvent(label), inside);
    expect(key("Alt+2").defaultPrevented).toBe(true);
    expect(useWorkspaceState.getState().focusedSessionId).toBe(s2.id);
    key("Ctrl+Shift+[");
    expect(useWorkspaceState.getState().focusedSessionId).toBe(s1.id);
    key("Ctrl+Shift+]");
    expect(useWorkspaceState.getState().focusedSessionId).toBe(s2.id);
    // The shell's own keys stay the shell's.
    expect(key("Ctrl+[").defaultPrevented).toBe(false);
    expect(key("Ctrl+2").defaultPrevented).toBe(false);
    expect(useWorkspaceState.getState().focusedSessionId).toBe(s2.id);
    key("Ctrl+?");
    expect(useShellFlags.getState().shortcutSheet).toBe(true);
    useShellFlags.getState().closeAll();
    key("Ctrl+Shift+W");
    expect(useConfirm.getState().current).not.toBeNull();
    useConfirm.setState({ current: null });
    key("Ctrl+Alt+Shift+4");
    expect(useView.getState().view).toBe("prompts");
  });

  it("Ctrl+Shift+W on a workspace's stage asks about its session, not a connection left behind in Hosts", () => {
    const ssh = useWorkspaceState.getState().openSession("b", { kind: "ssh", hostId: "h" });
    useHosts.setState({ activeSessionId: ssh.id });
    useView.setState({ view: "hosts" });
    press({ key: "}", code: "BracketRight", ctrlKey: true, altKey: true, shiftKey: true });
    const s1 = useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().focusSession(s1.id);
    press(chordEvent("Ctrl+Shift+W"));
    expect(useConfirm.getState().current).not.toBeNull();
    expect(useWorkspaceState.getState().sessions.map((s) => s.id)).toContain(ssh.id);
    useConfirm.setState({ current: null });
  });

  it("Ctrl+Shift+F outside a terminal opens the search of the session on screen", () => {
    useWorkspaceState.getState().focusWorkspace("a");
    useView.setState({ view: "terminals" });
    const s1 = useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().focusSession(s1.id);
    const asked: unknown[] = [];
    const stop = onPageEvent<{ sessionId: string }>("find-in-session", (d) => asked.push(d.sessionId));
    expect(press(chordEvent("Ctrl+Shift+F"), document.createElement("textarea")).defaultPrevented).toBe(true);
    stop();
    expect(asked).toEqual([s1.id]);
  });

  it("Ctrl+Alt+Shift+1 shows Home, even with a workspace on screen", () => {
    useWorkspaceState.getState().focusWorkspace("a");
    useView.setState({ view: "terminals" });
    expect(press(chordEvent("Ctrl+Alt+Shift+1")).defaultPrevented).toBe(true);
    expect([useView.getState().view, useWorkspaceState.getState().focusedWorkspaceId]).toEqual(["terminals", null]);
    useWorkspaceState.getState().focusWorkspace("b");
    useView.setState({ view: "hosts" });
    press(chordEvent("Ctrl+Alt+Shift+1"));
    expect([useView.getState().view, useWorkspaceState.getState().focusedWorkspaceId]).toEqual(["terminals", null]);
  });

  it("while the shortcut sheet is open its keys are its own: only the palettes and its own chord act", () => {
    useWorkspaceState.getState().focusWorkspace("a");
    useView.setState({ view: "terminals" });
    const s1 = useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().openSession("a");
    useWorkspaceState.getState().focusSession(s1.id);
    useShellFlags.getState().set({ shortcutSheet: true });
    const field = document.body.appendChild(document.createElement("input"));
    for (const chord of ["Alt+3", "Ctrl+Shift+]", "Ctrl+Alt+Shift+]", "Ctrl+Alt+Shift+4", "Ctrl+Shift+,", "Ctrl+Shift+\\"]) press(chordEvent(chord), field);
    expect([useWorkspaceState.getState().focusedSessionId, useView.getState().view]).toEqual([s1.id, "terminals"]);
    press(chordEvent("Ctrl+Shift+K"), field);
    expect(useShellFlags.getState().commandPalette).toBe(true);
    press(chordEvent("Ctrl+?"), field);
    expect(useShellFlags.getState().shortcutSheet).toBe(false);
    field.remove();
  });

  it.each([
    ["Ctrl+Q", "page", document.body],
    ["Ctrl+Shift+Q", "terminal", null],
  ])("%s quits from the %s", (chord, _, where) => {
    const b = installFakeBridge({ "plugin:process|exit": () => null });
    const term = document.createElement("div");
    term.className = "terminal-view";
    const inside = document.createElement("textarea");
    term.appendChild(inside);
    expect(press(chordEvent(chord), where ?? inside).defaultPrevented).toBe(true);
    expect(b.callsOf("plugin:process|exit")).toHaveLength(1);
  });

  it("Ctrl+Q in a terminal stays the terminal's", () => {
    const b = installFakeBridge({ "plugin:process|exit": () => null });
    const term = document.createElement("div");
    term.className = "terminal-view";
    const inside = document.createElement("textarea");
    term.appendChild(inside);
    expect(press(chordEvent("Ctrl+Q"), inside).defaultPrevented).toBe(false);
    expect(b.callsOf("plugin:process|exit")).toHaveLength(0);
  });
});
