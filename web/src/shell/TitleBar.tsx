// The title bar: Home, the open-workspace tabs, the workspace popover, the session slot and the links.
import { useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { useWorkspaceState } from "../state/workspaceState";
import { groupColor, groupsInUse, monogram } from "../state/workspaceHelpers";
import { useGroups } from "../workspace/groups";
import { useAccount } from "../account/accountStore";
import { useUsageDialog } from "../usage/UsageDialogHost";
import { platformText, shortcutLabel } from "../lib/keymap";
import { Popover } from "../common/Popover";
import { openMenuAt, openMenuFromKey } from "../common/Menu";
import type { MenuEntry } from "../common/menuModel";
import { confirmSignOut } from "../account/signOut";
import { ReportDialog } from "../account/ReportDialog";
import { useMenuFolds, useOpenTabs, useShellFlags, useView } from "../state/shellStores";
import { closeWorkspaceTab, openModal, openWorkspace, selectView } from "../state/navigation";
import { openChat, openTerminal } from "../stage/actions";
import { worktreeChatEntry } from "../chat/views/agentPicker";
import { SlidingPill } from "../common/pill";
import { commands } from "../ipc/commands";
import { ToReviewButton } from "../review/ToReview";
import { emitPageEvent } from "../lib/events";
import { changesText, ensureGitSummary, useGitSummaries } from "../state/gitSummary";
import { syncMenuEntry } from "../sync/workspaceShare";
import { useAttention } from "../terminal/watchers";
import { loadBoard, useTasks } from "../tasks/tasksStore";
import { useBoardRuns } from "../tasks/boardRuns";
import { tasksLink, waitingSessions } from "../tasks/titleLinks";
import { useAskingSessions, useDisplayStates, useWorkspaceStates } from "../sessions/sessionDisplay";
import { STATE_LABELS, foldStates, withState } from "../state/displayState";
import { StateMark } from "../sessions/StateMark";
import { openFirstWaiting, showSession } from "../sessions/waiting";
import { useBodyView } from "./bodyView";
import { useHosts } from "../state/hostsStore";

function WorkspaceTabs() {
  const ids = useOpenTabs((s) => s.ids);
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  const view = useView((s) => s.view);
  const strip = useRef<HTMLDivElement>(null);
  const [cut, setCut] = useState({ left: false, right: false });
  const [drag, setDrag] = useState<{ id: string; dx: number; index: number } | null>(null);
  const suppressClick = useRef(false);
  const tabs = ids.map((id) => workspaces.find((w) => w.id === id)).filter((w): w is NonNullable<typeof w> => !!w);
  const user = useAccount((s) => s.user);
  const accountAvailable = useAccount((s) => s.available);
  const states = useWorkspaceStates();

  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => setCut({ left: el.scrollLeft > 0, right: el.scrollLeft + el.clientWidth < el.scrollWidth - 1 });
    measure();
    el.addEventListener("scroll", measure);
    window.addEventListener("resize", measure);
    return () => {
      el.removeEventListener("scroll", measure);
      window.removeEventListener("resize", measure);
    };
  }, [tabs.length]);

  useEffect(() => {
    strip.current?.querySelector(".quiet-wstab.is-active")?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [focused, view]);

  const tabMenu = (id: string, i: number): MenuEntry[] => {
    const w = workspaces.find((x) => x.id === id)!;
    const active = view === "terminals" && focused === id;
    if (w.cwd) void ensureGitSummary(w.cwd, 0);
    const summary = w.cwd ? useGitSummaries.getState().byFolder[w.cwd]?.summary : null;
    const changed = summary?.isRepo ? summary.changed : 0;
    return [
      { label: "Open", kbd: i < 9 ? shortcutLabel("workspaceTab", i + 1) : undefined, run: () => openWorkspace(id) },
      "-",
      { label: "New terminal", kbd: active ? shortcutLabel("newTerminal") : undefined, run: () => (openWorkspace(id), openTerminal(id)) },
      { label: "New Claude chat", run: () => (openWorkspace(id), openChat(id)) },
      worktreeChatEntry(id, () => openWorkspace(id)),
      "-",
      w.cwd && { label: "Tasks", run: () => emitPageEvent("open-tasks", { workspaceId: id }) },
      !!changed && { label: `Review ${changesText(changed)}`, run: () => emitPageEvent("open-changes", { cwd: w.cwd }) },
      w.cwd && { label: platformText("Show in Finder"), run: () => void commands.fsOpen(w.cwd!).catch(() => undefined) },
      syncMenuEntry(w, accountAvailable, !!user),
      { label: "Workspace settings…", testId: "menu-workspace-settings", run: () => emitPageEvent("workspace-settings", { id }) },
      "-",
      { label: "Close tab", testId: "menu-close-tab", run: () => closeWorkspaceTab(id) },
      { label: "Close other tabs", disabled: tabs.length < 2, run: () => tabs.filter((t) => t.id !== id).forEach((t) => closeWorkspaceTab(t.id)) },
    ];
  };

  const onPointerDown = (e: React.PointerEvent, id: string, index: number) => {
    if (e.button !== 0 || (e.target as HTMLElement).closest(".quiet-wstab-close")) return;
    const startX = e.clientX;
    const els = [...(strip.current?.querySelectorAll<HTMLElement>(".quiet-wstab") ?? [])];
    const centres = els.map((el) => {
      const r = el.getBoundingClientRect();
      return r.left + r.width / 2;
    });
    let started = false;
    let newIndex = index;
    const onMove = (m: PointerEvent) => {
      const dx = m.clientX - startX;
      if (!started && Math.abs(dx) < 4) return;
      started = true;
      newIndex = centres.filter((c, i) => i !== index && c < m.clientX).length;
      setDrag({ id, dx, index: newIndex });
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("keydown", onKey, true);
      setDrag(null);
      if (!started) return;
      suppressClick.current = true;
      if (commit && newIndex !== index) {
        const order = tabs.map((t) => t.id).filter((x) => x !== id);
        order.splice(newIndex, 0, id);
        useOpenTabs.getState().reorder(order);
      }
    };
    const onUp = () => end(true);
    const onKey = (k: KeyboardEvent) => {
      if (k.key === "Escape") {
        k.preventDefault();
        end(false);
      }
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("keydown", onKey, true);
  };

  return (
    <div
      ref={strip}
      className={`quiet-wstabs${cut.left ? " is-cut-left" : ""}${cut.right ? " is-cut-right" : ""}`}
      role="tablist"
      aria-label="Open workspaces"
      data-testid="workspace-tabs"
      onWheel={(e) => {
        if (strip.current && e.deltaY) strip.current.scrollLeft += e.deltaY;
      }}
    >
      {tabs.map((w, i) => {
        const active = view === "terminals" && focused === w.id;
        const state = states[w.id] ?? "idle";
        const tip = `${withState(w.name, state)}${i < 9 ? `  ${shortcutLabel("workspaceTab", i + 1)}` : ""} · drag to move`;
        return (
          <div
            key={w.id}
            role="tab"
            tabIndex={0}
            aria-selected={active}
            className={`quiet-wstab is-${state}${active ? " is-active" : ""}${drag?.id === w.id ? " is-dragging" : ""}`}
            style={drag?.id === w.id ? { transform: `translateX(${drag.dx}px)`, zIndex: 2 } : undefined}
            data-tip={tip}
            data-testid="workspace-tab"
            data-workspace-id={w.id}
            data-state={state}
            onPointerDown={(e) => onPointerDown(e, w.id, i)}
            onClick={() => {
              if (suppressClick.current) return void (suppressClick.current = false);
              openWorkspace(w.id);
            }}
            onAuxClick={(e) => e.button === 1 && closeWorkspaceTab(w.id)}
            onContextMenu={(e) => openMenuAt(e, tabMenu(w.id, i), e.currentTarget as HTMLElement, w.name)}
            onKeyDown={(e) => {
              if (e.key === "Enter") openWorkspace(w.id);
              else openMenuFromKey(e, tabMenu(w.id, i), e.currentTarget as HTMLElement, w.name);
            }}
          >
            <span className="quiet-wstab-chip" style={{ background: w.color }}>
              {monogram(w.name)}
              <span className="state-dot" />
            </span>
            <span className="quiet-wstab-name">{w.name}</span>
            {w.syncShared && (
              <span className="quiet-cloud" data-tip={platformText("Syncs to your other Macs")} aria-label={platformText("Syncs to your other Macs")}>
                ☁
              </span>
            )}
            <button
              className="quiet-wstab-close"
              aria-label={`Close ${w.name}`}
              data-tip="Close (running work keeps going)"
              data-testid="workspace-tab-close"
              onClick={(e) => {
                e.stopPropagation();
                closeWorkspaceTab(w.id);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}

/** Tabs of the open SSH connections, after the workspace tabs. */
function ConnectionTabs() {
  const sessions = useWorkspaceState((s) => s.sessions);
  const conns = useMemo(() => sessions.filter((x) => x.kind === "ssh"), [sessions]);
  const ids = conns.map((c) => c.id);
  const states = useDisplayStates(ids);
  const activeId = useHosts((s) => s.activeSessionId);
  if (!conns.length) return null;
  return (
    <div className="quiet-conns" role="tablist" aria-label="SSH connections">
      {conns.map((c) => {
        const label = c.hostLabel?.trim() || c.name?.trim() || "ssh";
        const active = activeId === c.id;
        const state = states[c.id] ?? "idle";
        return (
          <div
            key={c.id}
            role="tab"
            tabIndex={0}
            aria-selected={active}
            className={`quiet-conn is-${state}${active ? " is-active" : ""}`}
            data-tip={withState(label, state)}
            data-testid="connection-tab"
            data-session-id={c.id}
            data-state={state}
            onClick={() => showSession(c)}
            onKeyDown={(e) => e.key === "Enter" && showSession(c)}
          >
            <span className="quiet-conn-icon" aria-hidden>
              ⇄<span className="state-dot" />
            </span>
            <span className="quiet-wstab-name">{label}</span>
            <button
              className="quiet-wstab-close"
              aria-label="Close connection"
              data-tip="Close connection"
              data-testid="connection-tab-close"
              onClick={(e) => {
                e.stopPropagation();
                useHosts.getState().closeConnection(c.id);
              }}
            >
              ×
            </button>
          </div>
        );
      })}
    </div>
  );
}

function WorkspacePopover() {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [filter, setFilter] = useState("");
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  const tabs = useOpenTabs((s) => s.ids);
  const folds = useMenuFolds((s) => s.open);
  const colors = useGroups((s) => s.groups);
  const states = useWorkspaceStates();
  const body = useBodyView();
  const onStage = body.kind === "stage" ? workspaces.find((w) => w.id === body.workspaceId) : undefined;
  const visible = workspaces.filter((w) => !w.archived);
  const matches = visible.filter((w) => !filter.trim() || `${w.name} ${w.group ?? ""}`.toLowerCase().includes(filter.trim().toLowerCase()));
  const groups = useMemo(() => {
    const names = groupsInUse(matches);
    const out = names.map((g) => ({ name: g, items: matches.filter((w) => w.group === g) }));
    const none = matches.filter((w) => !w.group);
    if (none.length) out.push({ name: "", items: none });
    return out;
  }, [matches]);
  const folding = groups.length > 1 && !filter.trim();
  const close = () => {
    setOpen(false);
    setFilter("");
  };
  const go = (id: string) => {
    close();
    openWorkspace(id);
  };
  return (
    <>
      <button
        ref={anchor}
        className="quiet-wstab-add"
        aria-label="Open a workspace"
        data-tip="Open a workspace"
        aria-expanded={open}
        data-testid="workspace-add"
        onClick={() => setOpen((o) => !o)}
      >
        +
      </button>
      <Popover anchor={anchor} open={open} onClose={close} width={320} align="left" label="Open a workspace" testId="workspace-popover">
        <input
          className="quiet-textfield"
          placeholder="Find a workspace…"
          value={filter}
          autoFocus
          onChange={(e) => setFilter(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && matches[0]) go(matches[0].id);
          }}
        />
        <div className="ws-pop-list">
          {matches.length === 0 && <div className="ws-pop-empty">No workspace matches.</div>}
          {groups.map((g) => {
            const isOpen = !folding || (folds[g.name] ?? g.items.some((w) => w.id === focused));
            return (
              <div key={g.name || "\u0000"} className="ws-pop-group">
                <button
                  className="ws-pop-head"
                  role="menuitem"
                  aria-expanded={folding ? isOpen : undefined}
                  onClick={() => folding && useMenuFolds.getState().setOpen(g.name, !isOpen, groupsInUse(workspaces).concat(""))}
                >
                  <span className="swatch" style={{ background: g.name ? groupColor(g.name, colors.find((c) => c.name === g.name)?.color) : "transparent" }} />
                  <span>{g.name || "No group"}</span>
                  {folding && !isOpen && <StateMark state={foldStates(g.items.map((w) => states[w.id] ?? "idle"))} />}
                  {folding && <span className="chev">{isOpen ? "▾" : "▸"}</span>}
                  <span className="count">{g.items.length}</span>
                </button>
                {isOpen &&
                  g.items.map((w) => (
                    <button key={w.id} className={`quiet-pop-item is-${states[w.id] ?? "idle"}`} role="menuitem" onClick={() => go(w.id)} data-testid="workspace-popover-item">
                      <span className="quiet-wstab-chip" style={{ background: w.color }}>
                        {monogram(w.name)}
                        <span className="state-dot" />
                      </span>
                      <span className="quiet-pop-label">{w.name}</span>
                      <span className="quiet-pop-kbd">{(states[w.id] ?? "idle") !== "idle" ? STATE_LABELS[states[w.id]] : tabs.includes(w.id) ? "open" : ""}</span>
                      {w.id === focused && <span className="quiet-pop-check">✓</span>}
                    </button>
                  ))}
              </div>
            );
          })}
        </div>
        <div className="quiet-menu-sep" />
        {onStage && (
          <button className="quiet-pop-item" role="menuitem" onClick={() => (close(), emitPageEvent("workspace-settings", { id: onStage.id }))} data-testid="workspace-popover-settings">
            <span className="quiet-pop-label">Settings for {onStage.name}</span>
          </button>
        )}
        <button className="quiet-pop-item" role="menuitem" onClick={() => (close(), openModal())} data-testid="workspace-popover-new">
          <span className="quiet-pop-label">New workspace</span>
          <span className="quiet-pop-kbd">{shortcutLabel("newWorkspace")}</span>
        </button>
      </Popover>
    </>
  );
}

function Avatar() {
  const user = useAccount((s) => s.user);
  const available = useAccount((s) => s.available);
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [reporting, setReporting] = useState(false);
  const initials = user ? monogram(user.name || user.email, "·") : "·";
  const close = () => setOpen(false);
  const item = (label: string, run: () => void, kbd?: string, danger?: boolean) => (
    <button className={`quiet-pop-item${danger ? " is-danger" : ""}`} role="menuitem" onClick={() => (close(), run())}>
      <span className="quiet-pop-label">{label}</span>
      {kbd && <span className="quiet-pop-kbd">{kbd}</span>}
    </button>
  );
  return (
    <>
      <button
        ref={anchor}
        className="quiet-avatar"
        aria-label="Account, settings and more"
        data-tip={user ? user.email : "Account, settings and more"}
        data-tip-sub={user ? "Account, settings and more" : undefined}
        onClick={() => setOpen((o) => !o)}
        data-testid="avatar"
      >
        {initials}
      </button>
      <Popover anchor={anchor} open={open} onClose={close} width={250} align="right" label="Account">
        {user && <div className="quiet-pop-header">{user.email}</div>}
        {item("Usage & limits", () => useUsageDialog.getState().setOpen(true))}
        {item("Port forwarding", () => selectView("ports"))}
        {item(platformText("Keychain"), () => selectView("keychain"))}
        {item("Files", () => selectView("files"))}
        {item("Keyboard shortcuts", () => useShellFlags.getState().set({ shortcutSheet: true }), shortcutLabel("shortcutSheet"))}
        {item("What's new", () => useShellFlags.getState().set({ whatsNew: {} }))}
        {available && item("Report a problem…", () => setReporting(true))}
        {item("Settings", () => selectView("settings"), shortcutLabel("settings"))}
        {available && user && <div className="quiet-menu-sep" />}
        {available && user && item("Sign out", () => void confirmSignOut(), undefined, true)}
      </Popover>
      {reporting && <ReportDialog onClose={() => setReporting(false)} />}
    </>
  );
}

function WaitingButton() {
  const sessions = useWorkspaceState((s) => s.sessions);
  const marks = useAttention((s) => s.waiting);
  const asks = useAskingSessions(sessions.map((s) => s.id));
  const { marked, asking } = waitingSessions(sessions, marks, (id) => (asks.has(id) ? 1 : 0));
  const n = marked.length + asking.length;
  if (!n) return null;
  return (
    <button
      className="quiet-waiting"
      data-tip={`Jump to the next agent waiting for you (${shortcutLabel("nextWaiting")})`}
      onClick={openFirstWaiting}
      data-testid="title-waiting"
    >
      {n} waiting
    </button>
  );
}

function TasksLinkButton() {
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  // The board lives in the workspace's folder.
  const root = useWorkspaceState((s) => s.workspaces.find((w) => w.id === focused)?.cwd?.trim() || null);
  const entry = useTasks((s) => (root ? s.boards[root] : undefined));
  const run = useBoardRuns((s) => (focused ? s.runs[focused] : undefined));
  useEffect(() => {
    if (root && !useTasks.getState().boards[root]) void loadBoard(root);
  }, [root]);
  if (!focused) return null;
  const link = tasksLink(entry?.board, run);
  return (
    <button
      className={`quiet-link quiet-links-tasks${link.bugs ? " is-bugs" : ""}`}
      data-tip={link.tip}
      onClick={() => emitPageEvent("open-tasks", { workspaceId: focused })}
      data-testid="title-tasks"
    >
      {link.running && <span className="spinner" aria-hidden />}
      Tasks
      {link.count && <span className="quiet-link-count">{link.count}</span>}
    </button>
  );
}

export function TitleBar() {
  const view = useView((s) => s.view);
  const homeShown = useBodyView().kind === "home";
  const hostsActive = ["hosts", "ports", "keychain", "files"].includes(view);
  const libraryActive = ["prompts", "snippets"].includes(view);
  const links = useRef<HTMLElement>(null);
  return (
    <div className="quiet-topbar" data-testid="title-bar">
      <button
        className={`quiet-home-btn${homeShown ? " is-pressed" : ""}`}
        aria-pressed={homeShown}
        aria-label="All workspaces"
        data-tip="All workspaces"
        onClick={() => selectView("home")}
        data-testid="home-button"
      >
        ⌂
      </button>
      <WorkspaceTabs />
      <WorkspacePopover />
      <ConnectionTabs />
      <div className="quiet-topbar-right">
        <div id="quiet-topbar-session" className="quiet-topbar-session" />
        <WaitingButton />
        <ToReviewButton />
        <nav ref={links} className="quiet-links">
          <SlidingPill container={links} selector=".quiet-link.is-active" deps={[view]} />
          <TasksLinkButton />
          <button className={`quiet-link${hostsActive ? " is-active" : ""}`} data-testid="title-hosts" onClick={() => selectView("hosts")}>
            Hosts
          </button>
          <button className={`quiet-link${libraryActive ? " is-active" : ""}`} data-testid="title-library" onClick={() => selectView("prompts")}>
            Library
          </button>
        </nav>
        <button
          className="quiet-search-btn"
          aria-label="Search or run a command"
          data-tip={`Search or run a command (${shortcutLabel("commandPalette")})`}
          onClick={() => useShellFlags.getState().set({ commandPalette: true })}
          data-testid="title-search"
        >
          ⌕
        </button>
        <Avatar />
      </div>
    </div>
  );
}
