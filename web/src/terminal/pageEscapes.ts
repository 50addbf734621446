// What a terminal's output means for the page besides what it draws: the shell's folder (OSC 7) and
// prompts (OSC 133), text a program puts on the clipboard (OSC 52, once the user allowed it), an
// agent's launch handed over to the chat (OSC 1337 with the view's launch token), the bell and the
// title. Replayed scrollback says none of these again.
import { ask } from "../common/confirm";
import { writeClipboard } from "../common/clipboard";
import { toast } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { useTerminalBells, useTerminalMeta } from "../state/terminalStores";
import { clipboardConsent, clipboardSummary, handoffAgent, NoticeThrottle, osc52Text, parseLaunchPayload, setClipboardConsent } from "./escapes";
import { readFolder } from "./sessionFolder";
import type { Live } from "./live";

export interface EscapeHooks {
  /** The shell's prompt begins on the cursor's line. */
  promptBegins(): void;
  /** The token the session was started with: only a launch that carries it is handed over. */
  launchToken(): string | null;
}

/** Listens to the output's page escapes; answers the remover. */
export function attachPageEscapes(id: string, live: Live, hooks: EscapeHooks): () => void {
  const term = live.term;
  const noticeOf = new NoticeThrottle((text) => toast.info("Copied by the terminal", clipboardSummary(text)));
  const mayWriteClipboard = async (): Promise<boolean> => {
    // Only the session the user looks at, in a focused window, and only once the user allowed it here.
    if (useWorkspaceState.getState().focusedSessionId !== id || !document.hasFocus()) return false;
    const c = clipboardConsent(id);
    if (c === "allowed") return true;
    if (c) return false;
    setClipboardConsent(id, "asking");
    const answer = await ask({
      title: "Let this terminal use the clipboard?",
      message: "A program in this session wants to put text on your clipboard (OSC 52). Allow it until the session ends?",
      confirmLabel: "Allow",
      cancelLabel: "Not now",
    });
    setClipboardConsent(id, answer === "confirm" ? "allowed" : "denied");
    return answer === "confirm";
  };
  const handlers = [
    term.parser.registerOscHandler(7, () => {
      readFolder(id, () => live.alive);
      return false;
    }).dispose,
    term.parser.registerOscHandler(133, (payload) => {
      if (payload.startsWith("A")) hooks.promptBegins();
      return true;
    }).dispose,
    term.parser.registerOscHandler(52, (payload) => {
      if (live.replaying) return true;
      const text = osc52Text(payload);
      if (!text) return true;
      void mayWriteClipboard().then((ok) => {
        if (!ok || !live.alive) return;
        void writeClipboard(text);
        noticeOf.push(text);
      });
      return true;
    }).dispose,
    term.parser.registerOscHandler(1337, (payload) => {
      const handoff = handoffAgent(payload);
      if (!handoff) return false;
      if (live.replaying) return true;
      const launch = parseLaunchPayload(handoff.rest, hooks.launchToken());
      // The chat side opens the agent as a chat for this session.
      if (launch) emitPageEvent("open-chat-from-terminal", { sessionId: id, folder: launch.cwd, args: launch.args, agent: handoff.agent });
      return true;
    }).dispose,
    term.onBell(() => {
      if (!live.replaying) useTerminalBells.getState().ring(id);
    }).dispose,
    term.onTitleChange((title) => {
      if (!live.replaying) useTerminalMeta.getState().setTitle(id, title);
    }).dispose,
  ];
  return () => {
    noticeOf.dispose();
    for (const off of handlers) off();
    setClipboardConsent(id, undefined);
  };
}
