// Typing an agent's install command into a session's terminal for the user. Installers download and
// run code, so the command is typed without its Enter: the user reads it and presses Enter.
import { commands } from "../ipc/commands";

/** Types the command when the terminal's shell is idle (a failed check counts as busy); answers whether it typed. */
export async function typeInstallCommand(sessionId: string, command: string): Promise<boolean> {
  let foreground: unknown;
  try {
    foreground = await commands.ptyForeground(sessionId);
  } catch {
    return false;
  }
  if (foreground) return false;
  try {
    await commands.ptyWrite(sessionId, command.replace(/[\r\n]+$/, ""));
    return true;
  } catch {
    return false;
  }
}
