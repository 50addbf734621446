// The workspace area's overlays and page-wide watchers: Recently deleted, the left-behind files
// (with their notice at start), the docs drawer, and workspaces deleted on another computer.
import { Suspense } from "react";
import { ErrorBoundary } from "../common/ErrorBoundary";
import { WhenLoaded, lazyView } from "../common/lazyView";
import { onPageEvent } from "../lib/events";
import { registerPaletteItems } from "../state/paletteModel";
import { checkDeletedElsewhere } from "./deleteFlow";
import { LeftBehindDialog, scheduleLeftBehindNotice } from "./LeftBehindDialog";
import { LEFT_BEHIND_ORIGIN, useLeftBehind } from "../state/leftBehind";
import { RecentlyDeleted } from "./RecentlyDeleted";
import { openLeftBehind, openRecentlyDeleted, useWorkspaceDialogs } from "../state/workspaceDialogs";
import { useWorkspaceState } from "../state/workspaceState";

// The drawer's Markdown reader loads with its first opening.
const DocsDrawer = lazyView(() => import("./DocsDrawer").then((m) => m.DocsDrawer));

export function installWorkspaceOverlays(): () => void {
  const d = () => useWorkspaceDialogs.getState();
  checkDeletedElsewhere(useWorkspaceState.getState().workspaces);
  const offs = [
    onPageEvent("recently-deleted", () => d().set({ trash: true })),
    onPageEvent("left-behind", () => d().set({ leftBehind: true })),
    onPageEvent<{ cwd?: string | null }>("open-docs", ({ cwd }) => d().set({ docs: { cwd: cwd ?? null } })),
    useWorkspaceState.subscribe((s, prev) => {
      if (s.workspaces !== prev.workspaces) checkDeletedElsewhere(s.workspaces);
    }),
    scheduleLeftBehindNotice(),
    // Until Settings links to them, the palette reaches these two (the second only when something is left).
    registerPaletteItems("workspace-trash", () => [
      { key: "c:trash", section: "commands", label: "Recently deleted workspaces", keywords: ["trash restore undo"], run: openRecentlyDeleted },
      ...(useLeftBehind.getState().any
        ? [{ key: "c:leftbehind", section: "commands" as const, label: "Left in workspace folders", sub: LEFT_BEHIND_ORIGIN, keywords: ["old home settings move"], run: openLeftBehind }]
        : []),
    ]),
  ];
  return () => offs.forEach((o) => o());
}

export function WorkspaceOverlays() {
  const { trash, leftBehind, docs, set } = useWorkspaceDialogs();
  return (
    <ErrorBoundary name="workspace overlays" variant="panel" resetKey={`${trash}|${leftBehind}|${!!docs}`}>
      {trash && <RecentlyDeleted onClose={() => set({ trash: false })} />}
      {leftBehind && <LeftBehindDialog onClose={() => set({ leftBehind: false })} />}
      <Suspense>
        {docs && (
          <WhenLoaded>
            <DocsDrawer cwd={docs.cwd} onClose={() => set({ docs: null })} />
          </WhenLoaded>
        )}
      </Suspense>
    </ErrorBoundary>
  );
}
