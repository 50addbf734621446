// The application shell: title bar, terminal layer, body view and overlays.
import { useEffect, useRef } from "react";
import { DragRegion } from "./DragRegion";
import { TitleBar } from "./TitleBar";
import { ErrorBoundary } from "../common/ErrorBoundary";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { MenuHost } from "../common/Menu";
import { useTooltips } from "../common/Tooltips";
import { toast } from "../common/toasts";
import { SessionLayer } from "../stage/SessionLayer";
import { Stage } from "../stage/Stage";
import { Home } from "../workspace/Home";
import { HostsScreen } from "../hosts/HostsScreen";
import { NewWorkspaceDialog } from "../workspace/NewWorkspaceDialog";
import { useWorkspaceState } from "../workspace/workspaceState";
import { onPageEvent } from "../lib/events";
import { flagsKey, useOpenTabs, useShellFlags, useView, type ViewId } from "./shellStores";
import { openModal, openWorkspace } from "./operations";
import { startShell } from "./startup";
import { handleKey } from "./keyboard";

function Placeholder({ title }: { title: string }) {
  return (
    <div className="view-placeholder" data-testid="view-placeholder">
      <h1>{title}</h1>
      <p>This part of Caldrow isn't in this build yet.</p>
    </div>
  );
}

const TITLES: Partial<Record<ViewId, string>> = {
  hosts: "Hosts",
  ports: "Port Forwarding",
  keychain: "Keyring",
  snippets: "Snippets",
  prompts: "Prompts",
  settings: "Settings",
  files: "Files",
};

function Body() {
  const view = useView((s) => s.view);
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  const loaded = useWorkspaceState((s) => s.loaded);
  const exists = useWorkspaceState((s) => (focused ? s.workspaces.some((w) => w.id === focused) : false));
  const showHome = view === "home" || (view === "terminals" && (!focused || (loaded && !exists)));
  let content;
  if (showHome) content = <Home onOpen={openWorkspace} onNew={openModal} />;
  else if (view === "terminals") content = <Stage workspaceId={focused!} />;
  else if (view === "hosts" || view === "ports" || view === "keychain")
    content = <HostsScreen pane={view} onSwitch={(v) => useView.getState().setView(v)} />;
  else content = <Placeholder title={TITLES[view] ?? view} />;
  return (
    <div className={`app-body view-${view}`}>
      <div className="app-main">
        <ErrorBoundary name={`view ${view}`} variant="panel" resetKey={`${view}|${focused}`}>
          {content}
        </ErrorBoundary>
      </div>
    </div>
  );
}

function Overlays() {
  const flags = useShellFlags();
  const lastFailure = useRef(0);
  const failedTwice = useRef(false);
  return (
    <ErrorBoundary
      name="overlay"
      resetKey={flagsKey(flags)}
      onError={() => {
        const now = Date.now();
        failedTwice.current = now - lastFailure.current < 2000;
        lastFailure.current = now;
        useShellFlags.getState().closeAll();
        if (!failedTwice.current) {
          toast.error("Something went wrong in that window", "It was closed — your sessions are unaffected. Open it again to retry.");
        }
      }}
      fallback={() => null}
    >
      {flags.newWorkspace && <NewWorkspaceDialog group={flags.newWorkspace.group} onClose={() => useShellFlags.getState().set({ newWorkspace: null })} />}
    </ErrorBoundary>
  );
}

export function AppShell() {
  useTooltips();
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  const workspaces = useWorkspaceState((s) => s.workspaces);

  useEffect(() => startShell(), []);
  useEffect(() => {
    window.addEventListener("keydown", handleKey);
    const offs = [
      onPageEvent<{ id: string }>("open-workspace", ({ id }) => id && openWorkspace(id)),
    ];
    return () => {
      window.removeEventListener("keydown", handleKey);
      offs.forEach((o) => o());
    };
  }, []);

  // The focused workspace always has a tab; tabs of workspaces that are gone are pruned.
  useEffect(() => {
    if (focused && workspaces.some((w) => w.id === focused)) useOpenTabs.getState().open(focused);
  }, [focused, workspaces]);
  useEffect(() => {
    if (workspaces.length) useOpenTabs.getState().prune(new Set(workspaces.map((w) => w.id)));
  }, [workspaces]);

  const view = useView((s) => s.view);
  return (
    <div className="app-root" data-testid="app-root">
      <DragRegion className="title-space is-quiet">
        <ErrorBoundary name="title bar" variant="panel" resetKey={view}>
          <TitleBar />
        </ErrorBoundary>
      </DragRegion>
      <SessionLayer />
      <ConfirmDialog />
      <Body />
      <Overlays />
      <MenuHost />
    </div>
  );
}
