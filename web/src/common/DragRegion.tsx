// Elements that move the window: a press on the region (not on a control) starts a move; a double click maximises.
import type { ReactNode } from "react";
import { invoke } from "../ipc/bridge";

function startDrag(e: React.MouseEvent) {
  if (e.button !== 0 || (e.target as HTMLElement).closest("button, input, a, select, textarea, [role='tab']")) return;
  if (e.detail === 2) invoke("plugin:window|toggle_maximize", { label: "main" }).catch(() => undefined);
  else invoke("plugin:window|start_dragging", { label: "main" }).catch(() => undefined);
}

export function DragRegion({ className, children, testId }: { className?: string; children?: ReactNode; testId?: string }) {
  return (
    <div className={className} data-drag-region onMouseDown={startDrag} data-testid={testId}>
      {children}
    </div>
  );
}
