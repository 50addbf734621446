// One layer that keeps every session's view mounted for the page's life and positions each over its slot.
import { Suspense, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type RefObject } from "react";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { useSlots } from "./stageModel";
import { isChat } from "../state/sessionLabels";
import { useView } from "../state/shellStores";
import { ErrorBoundary } from "../common/ErrorBoundary";
import { onPageEvent } from "../lib/events";
import { useStartCommands, useTerminalPresence } from "../state/terminalStores";
import { measureHeld } from "./motion";
import { WhenLoaded, lazyView } from "../common/lazyView";

// The emulator's code loads with the first terminal, a chat's with the first chat.
const TerminalView = lazyView(() => import("../terminal/TerminalView").then((m) => m.TerminalView));
const ChatSession = lazyView(() => import("../chat/views/ChatSession").then((m) => m.ChatSession));

interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
  radius: number;
}

// Boxes are in the layer's own coordinates: the views are placed absolutely inside it rather than
// fixed to the window, because a fixed element gets a compositing layer of its own, and under
// software GL the compositor then redraws the whole of each such layer, on top of the page's own,
// on every frame while anything on the page changes.
function useSlotBoxes(layer: RefObject<HTMLDivElement | null>): Record<string, Box> {
  const slots = useSlots((s) => s.slots);
  const [boxes, setBoxes] = useState<Record<string, Box>>({});
  useLayoutEffect(() => {
    let frame = 0;
    const measure = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        if (measureHeld()) return;
        const origin = layer.current?.getBoundingClientRect() ?? { left: 0, top: 0 };
        const next: Record<string, Box> = {};
        for (const [id, el] of Object.entries(slots)) {
          const r = el.getBoundingClientRect();
          next[id] = { left: r.left - origin.left, top: r.top - origin.top, width: r.width, height: r.height, radius: Number(el.dataset.clipRadius ?? 8) };
        }
        setBoxes((prev) => (JSON.stringify(prev) === JSON.stringify(next) ? prev : next));
      });
    };
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    for (const el of Object.values(slots)) ro?.observe(el);
    window.addEventListener("resize", measure);
    window.addEventListener("scroll", measure, true);
    const off = onPageEvent("stage-remeasure", measure);
    return () => {
      cancelAnimationFrame(frame);
      ro?.disconnect();
      window.removeEventListener("resize", measure);
      window.removeEventListener("scroll", measure, true);
      off();
    };
  }, [slots, layer]);
  return boxes;
}

export function SessionLayer() {
  const sessions = useWorkspaceState((s) => s.sessions);
  const focusedWorkspaceId = useWorkspaceState((s) => s.focusedWorkspaceId);
  const focusedSessionId = useWorkspaceState((s) => s.focusedSessionId);
  const startCommands = useStartCommands((s) => s.bySession);
  const view = useView((s) => s.view);
  const slots = useSlots((s) => s.slots);
  const layer = useRef<HTMLDivElement>(null);
  const boxes = useSlotBoxes(layer);

  useEffect(() => {
    const presence = useTerminalPresence.getState();
    for (const s of sessions) presence.set(s.id, !!slots[s.id]);
  }, [sessions, slots]);

  return (
    <div ref={layer} className="terminals-host" data-testid="terminals-host">
      {sessions.map((s: SessionEntry) => {
        const box = boxes[s.id];
        // SSH sessions show on the hosts screen, which gives them a slot once they are connected.
        const onScreen = view === "terminals" ? s.workspaceId === focusedWorkspaceId : view === "hosts" && s.kind === "ssh";
        const shown = onScreen && !!slots[s.id] && !!box;
        // Its block is on the stage and its box is measured in the next frame: its session starts
        // at the grid shown there, not at one of the place it waits in.
        const arriving = onScreen && !!slots[s.id] && !box;
        return (
          <div
            key={s.id}
            className="session-view"
            style={
              shown
                ? ({ left: box.left, top: box.top, width: box.width, height: box.height, "--clip-radius": `${box.radius}px` } as CSSProperties)
                : { left: -10000, top: 0, width: box?.width ?? 800, height: box?.height ?? 400, visibility: "hidden" }
            }
            aria-hidden={!shown}
            data-testid="session-view"
            data-session-id={s.id}
            data-shown={shown}
          >
            <Suspense>
              {isChat(s) ? (
                <WhenLoaded>
                  <ChatSession session={s} shown={shown} focused={s.id === focusedSessionId} tileW={box?.width} tileH={box?.height} />
                </WhenLoaded>
              ) : (
                <ErrorBoundary name="terminal" variant="panel">
                  <WhenLoaded>
                    <TerminalView
                      sessionId={s.id}
                      workspaceId={s.workspaceId}
                      active={shown}
                      arriving={arriving}
                      focused={s.id === focusedSessionId || (shown && view === "hosts")}
                      initialCwd={s.cwd ?? null}
                      argv={s.argv ?? null}
                      startCommand={startCommands[s.id] ?? null}
                      hasChat={!!s.claudeSessionId}
                      tileW={box?.width}
                      tileH={box?.height}
                    />
                  </WhenLoaded>
                </ErrorBoundary>
              )}
            </Suspense>
          </div>
        );
      })}
    </div>
  );
}
