// A door for the chat view's benchmark, installed only under automation: put a replayed transcript
// into a chat's record, and stream messages into it the way the transport batches text deltas.
import { useChatStore } from "../store";
import { queueDelta } from "../transport";
import { replay } from "../reducer";

declare global {
  interface Window {
    __caldrowChatView?: {
      replay(id: string, lines: string[]): number;
      stream(id: string, message: Record<string, unknown>): void;
    };
  }
}

export function installChatViewBenchHook(): () => void {
  window.__caldrowChatView = {
    replay(id, lines) {
      const t = performance.now();
      const model = { ...replay(lines), phase: "ready" as const };
      const reduced = performance.now() - t;
      useChatStore.setState((s) => ({ chats: { ...s.chats, [id]: model } }));
      return reduced;
    },
    stream(id, message) {
      queueDelta(id, message);
    },
  };
  return () => {
    delete window.__caldrowChatView;
  };
}
