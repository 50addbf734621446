// A door for the chat view's benchmark, installed only under automation: put a replayed transcript
// into a chat's record, stream messages into it the way the transport batches text deltas, and
// time one frame's flush of them, or draw one text's Markdown in a root of its own.
import { createElement } from "react";
import { flushSync } from "react-dom";
import { createRoot } from "react-dom/client";
import { Markdown } from "./Markdown";
import { useChatStore } from "../store";
import { flushAllDeltas, queueDelta } from "../transport";
import { replay } from "../reducer";

declare global {
  interface Window {
    __caldrowChatView?: {
      replay(id: string, lines: string[]): number;
      stream(id: string, message: Record<string, unknown>): void;
      flush(): { reduceMs: number; renderMs: number; layoutMs: number };
      draw(text: string): number;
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
    // The queued deltas put on screen now: the time of the reducer, of React (its layout effects
    // included), then of the style and layout the browser still owes before it can paint.
    flush() {
      const t0 = performance.now();
      flushAllDeltas();
      const t1 = performance.now();
      flushSync(() => undefined);
      const t2 = performance.now();
      void document.body.offsetHeight;
      return { reduceMs: t1 - t0, renderMs: t2 - t1, layoutMs: performance.now() - t2 };
    },
    // A text's Markdown parsed whole, drawn and laid out once, out of the way of the page.
    draw(text) {
      const host = document.createElement("div");
      host.className = "md-chat";
      host.style.cssText = "position:fixed;left:0;top:0;width:600px;visibility:hidden";
      document.body.appendChild(host);
      const root = createRoot(host);
      const t = performance.now();
      flushSync(() => root.render(createElement(Markdown, { text })));
      void host.offsetHeight;
      const ms = performance.now() - t;
      root.unmount();
      host.remove();
      return ms;
    },
  };
  return () => {
    delete window.__caldrowChatView;
  };
}
