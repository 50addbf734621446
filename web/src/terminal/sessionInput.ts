// What the emulator sends the session: the keys typed into it (and its answers to what programs
// ask of it), through the view's writer queue, and the same keys to the other terminals of the
// workspace while it broadcasts. What it answers to replayed scrollback is no input; keys typed
// meanwhile are.
import type { Terminal } from "@xterm/xterm";
import { commands } from "../ipc/commands";
import { useWorkspaceState } from "../state/workspaceState";
import { isTerminalReport } from "./terminalLogic";
import type { Live } from "./live";

/** Sends the emulator's data to the session; answers the remover. `remote`: a session started by
 *  argument vector, which takes no broadcast. */
export function sendInput(id: string, workspaceId: string, live: Live, remote: boolean): () => void {
  const term = live.term;
  const broadcastTo = (data: string) => {
    const s = useWorkspaceState.getState();
    if (remote || !s.broadcastWorkspaceIds.includes(workspaceId) || isTerminalReport(data)) return;
    for (const other of s.sessions) {
      if (other.id !== id && other.workspaceId === workspaceId && other.kind !== "ssh") commands.ptyWrite(other.id, data).catch(() => undefined);
    }
  };
  const offs = [
    term.onData((data) => {
      if (live.replaying && !typedNow(term)) return;
      if (!isTerminalReport(data)) live.wakeBlink();
      if (live.queue.emitting) commands.ptyWrite(id, data).catch(() => undefined);
      else live.queue.write(data);
      broadcastTo(data);
    }).dispose,
    term.onBinary((data) => {
      if (live.replaying) return;
      commands.ptyWriteBytes(id, Array.from(data, (c) => c.charCodeAt(0) % 256)).catch(() => undefined);
    }).dispose,
  ];
  return () => {
    for (const off of offs) off();
  };
}

/** True while a key, input or paste event of the terminal's own text field is being handled: the
 *  emulator's data then comes from the user, not from its answers to what it was given to show. */
function typedNow(term: Terminal): boolean {
  const event = window.event;
  return !!event && !!term.textarea && event.target === term.textarea;
}
