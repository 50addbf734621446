// How a prompt or snippet reaches a session: typed into a terminal, or put into (or sent to) a chat.
import { commands } from "../ipc/commands";
import { emitPageEvent } from "../lib/events";
import { toast } from "../common/toasts";
import { PASTE_LIMIT_BYTES, pasteSafe, utf8Length } from "../lib/shellText";
import { terminalOf } from "../state/terminalRegistry";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";

const SEND_AFTER_PASTE_MS = 30;

export function sessionById(id: string | null | undefined): SessionEntry | null {
  if (!id) return null;
  return useWorkspaceState.getState().sessions.find((s) => s.id === id) ?? null;
}

export function showsChat(s: SessionEntry): boolean {
  return s.agentView === "chat";
}

/**
 * Writes a prompt body into the target session (the given one, else the focused one); failures are
 * ignored. A terminal whose shell waits at its prompt gets the text without its Enter: there it
 * would run as a command, so the user reads it and presses Enter. An agent running in the terminal
 * gets it sent.
 */
export async function deliverText(sessionId: string | null, text: string, send: boolean, _kind: "prompt"): Promise<void> {
  const target = sessionById(sessionId ?? useWorkspaceState.getState().focusedSessionId);
  if (!target) return;
  if (showsChat(target)) {
    emitPageEvent("chat-insert", { sessionId: target.id, text, send });
    return;
  }
  if (send && (await shellAtPrompt(target.id))) {
    send = false;
    toast.info("Typed, not run", "The terminal is at a shell prompt — press Enter to run it.");
  }
  // A synced or imported prompt is typed or pasted without the controls it may hold.
  const safe = pasteSafe(text);
  const term = terminalOf(target.id)?.term;
  if (term && utf8Length(safe) > PASTE_LIMIT_BYTES) {
    term.paste(safe);
    if (send) setTimeout(() => void commands.ptyWrite(target.id, "\r").catch(() => undefined), SEND_AFTER_PASTE_MS);
    return;
  }
  commands.ptyWrite(target.id, send ? `${safe}\r` : safe).catch(() => undefined);
}

/** Whether the terminal's own shell is in the foreground (a failed check counts as a prompt). */
async function shellAtPrompt(sessionId: string): Promise<boolean> {
  try {
    return (await commands.ptyForeground(sessionId)) == null;
  } catch {
    return true;
  }
}
