// How a prompt or snippet reaches a session: typed into a terminal, or put into (or sent to) a chat.
import { commands } from "../ipc/commands";
import { emitPageEvent } from "../lib/events";
import { toast } from "../common/toasts";
import { LINES_NEED_PASTE, terminalInput } from "../lib/shellText";
import { terminalOf } from "../state/terminalRegistry";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";

const SEND_AFTER_PASTE_MS = 30;
// A shell just started turns bracketed paste on once it draws its first prompt.
const FRESH_SHELL_WAIT_MS = 3000;

export function sessionById(id: string | null | undefined): SessionEntry | null {
  if (!id) return null;
  return useWorkspaceState.getState().sessions.find((s) => s.id === id) ?? null;
}

export function showsChat(s: SessionEntry): boolean {
  return s.agentView === "chat";
}

/**
 * The terminal a snippet runs in when `s` is the session in use: `s` itself unless it shows a
 * chat, else the newest terminal of its workspace; none when the workspace has none (a new one is
 * opened then). A chat is never turned into a terminal for it.
 */
export function terminalBeside(s: SessionEntry, sessions: SessionEntry[]): SessionEntry | null {
  if (s.agentView !== "chat") return s;
  const terminals = sessions.filter((x) => x.kind !== "ssh" && x.agentView !== "chat" && x.workspaceId === s.workspaceId);
  return terminals.sort((a, b) => b.createdAt - a.createdAt)[0] ?? null;
}

/** A text the terminal was not given, with the sentence that says why. */
export class NotTyped extends Error {}


function bracketedPaste(sessionId: string): boolean | null {
  const term = terminalOf(sessionId)?.term;
  return term ? term.modes.bracketedPasteMode : null;
}

async function bracketedPasteSoon(sessionId: string, ms: number): Promise<boolean | null> {
  const until = Date.now() + ms;
  while (bracketedPaste(sessionId) !== true && Date.now() < until) await new Promise((r) => setTimeout(r, 50));
  return bracketedPaste(sessionId);
}

/**
 * Types a text into a terminal, pressing Enter after it when `enter`. What has a line break goes
 * only through the emulator's bracketed paste; where the program in the terminal doesn't take one,
 * nothing is typed and NotTyped says why. `fresh` waits for a shell that is still starting.
 */
export async function typeIntoTerminal(sessionId: string, text: string, enter: boolean, fresh = false): Promise<void> {
  const mode = fresh && /[\r\n]/.test(text) ? await bracketedPasteSoon(sessionId, FRESH_SHELL_WAIT_MS) : bracketedPaste(sessionId);
  const input = terminalInput(text, mode);
  if (input.kind === "refused") throw new NotTyped(LINES_NEED_PASTE);
  if (input.kind === "keys") return void (await commands.ptyWrite(sessionId, enter ? `${input.data}\r` : input.data));
  terminalOf(sessionId)?.term.paste(input.text);
  if (enter) {
    await new Promise((r) => setTimeout(r, SEND_AFTER_PASTE_MS));
    await commands.ptyWrite(sessionId, "\r");
  }
}

/**
 * Puts a prompt body into the target session (the given one, else the focused one). A chat gets it
 * in its input, or as a message when `send`. A terminal whose shell waits at its prompt gets the
 * text without its Enter: there it would run as a command, so the user reads it and presses Enter.
 * An agent running in the terminal gets it sent. Write failures are ignored.
 */
export async function deliverText(sessionId: string | null, text: string, send: boolean): Promise<void> {
  const target = sessionById(sessionId ?? useWorkspaceState.getState().focusedSessionId);
  if (!target) return;
  if (showsChat(target)) {
    emitPageEvent("chat-insert", { sessionId: target.id, text, send });
    return;
  }
  const held = send && (await shellAtPrompt(target.id));
  try {
    await typeIntoTerminal(target.id, text, send && !held);
  } catch (error) {
    if (error instanceof NotTyped) toast.info("Not typed into the terminal", error.message);
    return;
  }
  if (held) toast.info("Typed, not run", "The terminal is at a shell prompt — press Enter to run it.");
}

/** Whether the terminal's own shell is in the foreground (a failed check counts as a prompt). */
async function shellAtPrompt(sessionId: string): Promise<boolean> {
  try {
    return (await commands.ptyForeground(sessionId)) == null;
  } catch {
    return true;
  }
}
