// Opens the task board when one is asked for; the board's code loads then.
import { Suspense, useEffect, useLayoutEffect, useState } from "react";
import { WhenLoaded, lazyView } from "../common/lazyView";
import { toast } from "../common/toasts";
import { emitPageEvent, onPageEvent } from "../lib/events";
import { onPageEventAfterRead, useWorkspaceState } from "../state/workspaceState";
import { boardRootOf } from "./tasksStore";

const TaskBoardView = lazyView(() => import("./TaskBoardView").then((m) => m.TaskBoardView));

/**
 * Listens for "caldrow:open-tasks" and shows the board view while a workspace is open in it. The
 * listener is there from the commit that first shows the page, and a request made before the
 * workspaces are read waits for them.
 */
export function TaskBoardHost() {
  const [open, setOpen] = useState<{ workspaceId: string; task?: number; run?: boolean; at: number } | null>(null);
  useLayoutEffect(
    () =>
      onPageEventAfterRead<{ workspaceId?: string; task?: number; run?: boolean }>("open-tasks", (d) => {
        const st = useWorkspaceState.getState();
        const withFolder = st.workspaces.filter((w) => w.cwd?.trim());
        const id = d.workspaceId ?? st.focusedWorkspaceId ?? withFolder[0]?.id;
        const w = st.workspaces.find((x) => x.id === id);
        if (!w) {
          toast.info("No workspace yet", "Create one to keep its tasks.");
          return;
        }
        if (!boardRootOf(w.id)) {
          toast.push({
            kind: "info",
            title: "No task board here",
            body: "A board lives in the workspace's folder, and this one has none. Give it a Start folder to keep tasks there.",
            action: { label: "Settings…", run: () => emitPageEvent("workspace-settings", { id: w.id }) },
          });
          return;
        }
        setOpen({ workspaceId: w.id, task: typeof d.task === "number" ? d.task : undefined, run: !!d.run, at: Date.now() });
      }),
    [],
  );
  useEffect(() => (open ? onPageEvent("close-tasks", () => setOpen(null)) : undefined), [open]);
  return (
    <Suspense>
      {open && (
        <WhenLoaded>
          <TaskBoardView key={open.at} initial={open} onClose={() => setOpen(null)} />
        </WhenLoaded>
      )}
    </Suspense>
  );
}
