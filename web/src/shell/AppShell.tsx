// The application shell: title bar, terminal layer, body view and overlays.
import { Suspense, useEffect, useLayoutEffect, useRef, useState, type ReactElement } from "react";
import { DragRegion } from "../common/DragRegion";
import { TitleBar } from "./TitleBar";
import { ErrorBoundary } from "../common/ErrorBoundary";
import { FillDialog } from "../library/FillDialog";
import { ConfirmDialog } from "../common/ConfirmDialog";
import { MenuHost } from "../common/Menu";
import { useTooltips } from "../common/Tooltips";
import { toast } from "../common/toasts";
import { SessionLayer } from "../stage/SessionLayer";
import { Stage } from "../stage/Stage";
import { Home } from "../workspace/Home";
import { useHosts } from "../state/hostsStore";
import { SshSessionScreen } from "../ssh/SshSession";
import { HostEditorDrawer } from "../hosts/HostEditor";
import { ProposalHost } from "../hosts/ProposalHost";
import { NewWorkspaceDialog } from "../workspace/NewWorkspaceDialog";
import { UsageDialogHost } from "../usage/UsageDialogHost";
import { ReviewHost } from "../review/ReviewHost";
import { ToReviewHost } from "../review/ToReview";
import { useWorkspaceState } from "../state/workspaceState";
import { onPageEvent } from "../lib/events";
import { flagsKey, useOpenTabs, useShellFlags, useView, type SettingsSection, type ShellFlags, type ViewId } from "../state/shellStores";
import { CommandPalette } from "../palette/CommandPalette";
import { QuickSwitcher } from "../palette/QuickSwitcher";
import { SearchPalette } from "../palette/SearchPalette";
import { HistoryPalette } from "../palette/HistoryPalette";
import { ShortcutSheet } from "../palette/ShortcutSheet";
import { PromptsPalette } from "../library/PromptsPalette";
import { installBuiltinPaletteItems } from "../palette/builtinItems";
import { closeWorkspaceTab, openModal, openWorkspace } from "../state/navigation";
import { WorkspaceOverlays, installWorkspaceOverlays } from "../workspace/WorkspaceOverlays";
import { startShell } from "./startup";
import { installFrontSession, useBodyView } from "./bodyView";
import { handleKey } from "./keyboard";
import { Onboarding, needsOnboarding } from "../onboarding/Onboarding";
import { installRedrawTriggers } from "../state/terminalRegistry";
import { installAttentionTracker, installOutputWatcher, somethingRunning } from "../terminal/watchers";
import { installCaretRest } from "../terminal/caretRest";
import { addBusyCheck } from "../state/sessionHooks";
import { TaskBoardHost } from "../tasks/TaskBoardHost";
import { BoardSharingDialog } from "../tasks/TeamBoards";
import { startTasks } from "./startTasks";
import { useClaudeActivityPoll, type FinishedNotice } from "../usage/activityPoll";
import { notify } from "../notify/notify";
import { installSignOutCleanup } from "./signOutCleanup";
import { WhenLoaded, lazyView, useLoaded } from "../common/lazyView";

// Views Home doesn't show load their code when first opened.
const SettingsView = lazyView(() => import("../settings/SettingsView").then((m) => m.SettingsView));
const Library = lazyView(() => import("../library/Library").then((m) => m.Library));
const HostsScreen = lazyView(() => import("../hosts/HostsScreen").then((m) => m.HostsScreen));
const FilesView = lazyView(() => import("../files/FilesView").then((m) => m.FilesView));
const WhatsNewDialog = lazyView(() => import("../whatsnew/WhatsNewDialog").then((m) => m.WhatsNewDialog));
const WorkspaceSettingsDialog = lazyView(() => import("../workspace/WorkspaceSettingsDialog").then((m) => m.WorkspaceSettingsDialog));

// The status-line poll's "finished" notice goes out through the user's notification settings.
const postFinished = (n: FinishedNotice) => void notify(n.title, n.body);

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

function ActiveConnection({ sessionId }: { sessionId: string }) {
  const session = useWorkspaceState((s) => s.sessions.find((x) => x.id === sessionId));
  const host = useHosts((s) => s.hosts.find((h) => h.id === session?.hostId) ?? null);
  if (!session) return null;
  return (
    <div className="ssh-body" data-testid="ssh-body">
      <SshSessionScreen session={session} host={host} />
    </div>
  );
}

function Body() {
  const view = useView((s) => s.view);
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  const body = useBodyView();
  let content: ReactElement;
  if (body.kind === "ssh") content = <ActiveConnection sessionId={body.sessionId} />;
  else if (body.kind === "home") content = <Home onOpen={openWorkspace} onNew={openModal} />;
  else if (body.kind === "stage") content = <Stage workspaceId={body.workspaceId} />;
  else if (view === "settings") content = <SettingsView />;
  else if (view === "prompts" || view === "snippets") content = <Library initialTab={view} />;
  else if (view === "hosts" || view === "ports" || view === "keychain")
    content = <HostsScreen pane={view} onSwitch={(v) => useView.getState().setView(v)} />;
  else if (view === "files") content = <FilesView />;
  else content = <Placeholder title={TITLES[view] ?? view} />;
  const connection = body.kind === "ssh" ? body.sessionId : "";
  return useLoaded(
    <div className={`app-body view-${view}`}>
      <div className="app-main">
        <ErrorBoundary name={`view ${view}`} variant="panel" resetKey={`${view}|${connection}|${focused}`}>
          <Suspense>{content}</Suspense>
        </ErrorBoundary>
      </div>
    </div>,
    content.type,
  );
}

function Overlays() {
  const flags = useShellFlags();
  const close = (p: Partial<ShellFlags>) => useShellFlags.getState().set(p);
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
      {flags.commandPalette && <CommandPalette onClose={() => close({ commandPalette: false })} />}
      {flags.quickSwitcher && <QuickSwitcher onClose={() => close({ quickSwitcher: false })} />}
      {flags.searchPalette && <SearchPalette onClose={() => close({ searchPalette: false })} />}
      {flags.promptsPalette && <PromptsPalette onClose={() => close({ promptsPalette: false })} />}
      {flags.historyPalette && <HistoryPalette onClose={() => close({ historyPalette: false })} />}
      {flags.shortcutSheet && <ShortcutSheet onClose={() => close({ shortcutSheet: false })} />}
      <Suspense>
        {flags.settingsFor && (
          <WhenLoaded>
            <WorkspaceSettingsDialog
              key={flags.settingsFor}
              workspaceId={flags.settingsFor}
              initialSection={flags.settingsSection ?? undefined}
              onClose={() => close({ settingsFor: null, settingsSection: null })}
              onCloseTab={closeWorkspaceTab}
            />
          </WhenLoaded>
        )}
      </Suspense>
      {flags.newWorkspace && <NewWorkspaceDialog group={flags.newWorkspace.group} onClose={() => useShellFlags.getState().set({ newWorkspace: null })} />}
      <Suspense>
        {flags.whatsNew && (
          <WhenLoaded>
            <WhatsNewDialog since={flags.whatsNew.since} onClose={() => useShellFlags.getState().set({ whatsNew: null })} />
          </WhenLoaded>
        )}
      </Suspense>
    </ErrorBoundary>
  );
}

export function AppShell() {
  useTooltips();
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  const workspaces = useWorkspaceState((s) => s.workspaces);
  // Decided once, when the shell is created: the first start on this machine shows the welcome.
  const [onboarding, setOnboarding] = useState(needsOnboarding);

  useEffect(() => startShell(), []);
  useClaudeActivityPoll(postFinished);
  useEffect(() => {
    const offs = [installOutputWatcher(), installFrontSession(), installAttentionTracker(), installCaretRest(), addBusyCheck(somethingRunning), installBuiltinPaletteItems(), installWorkspaceOverlays(), installRedrawTriggers(), startTasks(), installSignOutCleanup()];
    return () => offs.forEach((o) => o());
  }, []);
  // From the commit that first shows the shell: a key pressed or a workspace asked for as soon as
  // the page is on screen would otherwise fall between its drawing and the effects that follow.
  useLayoutEffect(() => {
    window.addEventListener("keydown", handleKey);
    const offs = [
      onPageEvent<{ id: string }>("open-workspace", ({ id }) => id && openWorkspace(id)),
      onPageEvent<{ id: string; section?: SettingsSection }>("workspace-settings", ({ id, section }) => id && useShellFlags.getState().set({ settingsFor: id, settingsSection: section ?? null })),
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
      <UsageDialogHost />
      <ConfirmDialog />
      <FillDialog />
      <Body />
      <Overlays />
      <ReviewHost />
      <ToReviewHost />
      {onboarding && <Onboarding onDone={() => setOnboarding(false)} />}
      <WorkspaceOverlays />
      <TaskBoardHost />
      <BoardSharingDialog />
      <HostEditorDrawer />
      <ProposalHost />
      <MenuHost />
    </div>
  );
}
