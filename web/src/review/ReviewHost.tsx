// Opens the review view when a folder's changes are asked for; the view's code loads then.
import { Suspense, useLayoutEffect } from "react";
import { WhenLoaded, lazyView } from "../common/lazyView";
import { toast } from "../common/toasts";
import { onPageEventAfterRead, useWorkspaceState } from "../state/workspaceState";
import { useReview } from "./reviewStore";

const ReviewView = lazyView(() => import("./ReviewView").then((m) => m.ReviewView));

/**
 * Opens the view on "caldrow:open-changes"; mounted once by the shell. The review's workspace is
 * where a comment opens its chat, so a review asked for before the workspaces are read waits for
 * them rather than opening without one.
 */
export function ReviewHost() {
  useLayoutEffect(
    () =>
      onPageEventAfterRead<{ cwd?: string }>("open-changes", ({ cwd }) => {
        const ws = useWorkspaceState.getState();
        const focusedSession = ws.sessions.find((s) => s.id === ws.focusedSessionId);
        const folder =
          cwd ||
          (focusedSession?.agentView === "chat" ? focusedSession.chatCwd : undefined) ||
          focusedSession?.cwd ||
          ws.workspaces.find((w) => w.id === ws.focusedWorkspaceId)?.cwd;
        if (!folder) return void toast.info("Nothing to review", "This session has no folder yet.");
        const wsId =
          (cwd ? ws.workspaces.find((w) => w.cwd === cwd)?.id : undefined) ?? focusedSession?.workspaceId ?? ws.focusedWorkspaceId ?? null;
        useReview.getState().open({ cwd: folder, wsId });
      }),
    [],
  );
  const target = useReview((s) => s.target);
  return (
    <Suspense>
      {target && (
        <WhenLoaded>
          <ReviewView key={target.cwd} />
        </WhenLoaded>
      )}
    </Suspense>
  );
}
