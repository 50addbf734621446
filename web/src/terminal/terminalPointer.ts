// The pointer on a terminal: a press makes its session the focused one (and lets Alt+click move the
// cursor unless the program tracks the mouse), a selection made with the left button shows the
// selection bar, and a right click opens the context menu over what is selected.
import type { MouseEvent, RefObject } from "react";
import { useWorkspaceState } from "../state/workspaceState";
import type { OverlayState } from "./TerminalOverlays";
import type { Live } from "./live";

export function terminalPointer(id: string, live: RefObject<Live | null>, setOverlay: (f: (o: OverlayState) => OverlayState) => void) {
  return {
    onPointerDownCapture: () => {
      const l = live.current;
      if (l) l.term.options.altClickMovesCursor = l.term.modes.mouseTrackingMode === "none";
      if (useWorkspaceState.getState().focusedSessionId !== id) useWorkspaceState.getState().focusSession(id);
    },
    onMouseUp: (e: MouseEvent) => {
      if (e.button !== 0) return;
      const { clientX, clientY } = e;
      requestAnimationFrame(() => {
        const sel = live.current?.term.getSelection() ?? "";
        setOverlay((o) => ({ ...o, selBar: sel.trim() ? { x: clientX, y: clientY, text: sel } : undefined }));
      });
    },
    onContextMenu: (e: MouseEvent) => {
      e.preventDefault();
      const sel = live.current?.term.getSelection() ?? "";
      setOverlay((o) => ({ ...o, selBar: undefined, menu: { x: e.clientX, y: e.clientY, selection: sel } }));
    },
  };
}
