// The workspace stage: every session of the focused workspace as a block, arranged by its layout.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useWorkspaceState, sessionsOf, type SessionEntry } from "../state/workspaceState";
import { useSettings } from "../state/settings";
import { themeById } from "../theme/themes";
import { emitPageEvent, onPageEvent } from "../lib/events";
import { shortcutLabel, type ShortcutId } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { openMenuAt, openMenuFromKey, openMenuUnder } from "../common/Menu";
import type { MenuEntry } from "../common/menuModel";
import { Segmented } from "../common/controls";
import { toast } from "../common/toasts";
import {
  LAYOUTS, cellRect, fittingLayouts, isMainLayout, isTooSmall, layoutCells, layoutSeams, mainFractionAt, neighbourOf, segmentCss, splitTracksAt, trackWeights,
  type Dir, type LayoutId, type Seam,
} from "./geometry";
import { effectiveLayout, tabsThatFit, useArranged, useSlots } from "./stageModel";
import { isChat, sessionLabels } from "../state/sessionLabels";
import { useDisplayStates } from "../sessions/sessionDisplay";
import { STATE_LABELS, withState, type DisplayState } from "../state/displayState";
import { StateMark } from "../sessions/StateMark";
import { askCloseSession, chooseLayout, openChat, openTerminal, swapBlocks } from "./actions";
import { agentMenuEntries, installedAgents, worktreeChatEntry } from "../chat/views/agentPicker";
import { BranchBadge } from "../review/BranchBadge";
import type { InstalledAgent } from "../chat/registry";
import { playBlockMoves } from "./motion";
import { terminalOf } from "../state/terminalRegistry";
import { toggleChatView } from "../chat/handoff";
import { agentLabelOf } from "../chat/transport";
import { changesText, ensureGitSummary, ensureWorkspaceGitSummaries, useGitSummaries } from "../state/gitSummary";
import { useHosts } from "../state/hostsStore";
import { useDrawer } from "../state/drawer";
import { whenResized } from "../lib/whenResized";
import { writeClipboard } from "../common/clipboard";
import { rememberFocus } from "../common/focusTrap";

const MOVE_KEYS: Record<Dir, ShortcutId> = { left: "moveLeft", right: "moveRight", up: "moveUp", down: "moveDown" };

function folderOf(s: SessionEntry): string | null {
  return (isChat(s) ? s.chatCwd ?? s.cwd : s.cwd) ?? null;
}

function changesLabel(changed: number | undefined): string {
  return changed ? `Review changes (${changed})` : "Review changes";
}

/** The stage's measured size. Measured on the element React gives the callback ref, so a stage
 *  first drawn while loading (without its grid) is measured once its grid comes. */
function useStageSize(): [(el: HTMLElement | null) => void, { w: number; h: number } | null] {
  const [el, setEl] = useState<HTMLElement | null>(null);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  useLayoutEffect(() => {
    if (!el) return setSize(null);
    const measure = () =>
      setSize((old) => {
        if (el.clientWidth <= 0) return null;
        return old && old.w === el.clientWidth && old.h === el.clientHeight ? old : { w: el.clientWidth, h: el.clientHeight };
      });
    measure();
    return whenResized(el, measure);
  }, [el]);
  return [setEl, size];
}

function Slot({ id }: { id: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const el = ref.current!;
    useSlots.getState().register(id, el);
    return () => useSlots.getState().unregister(id, el);
  }, [id]);
  return <div ref={ref} className="quiet-block-slot" data-clip-radius="14" />;
}

interface BlockProps {
  s: SessionEntry;
  label: string;
  state: DisplayState;
  states: Record<string, DisplayState>;
  layoutMenu: (() => MenuEntry[]) | null;
  index: number;
  count: number;
  style: React.CSSProperties;
  focused: boolean;
  single: boolean;
  fullView: boolean;
  canFull: boolean;
  /** The block's menu; its "Rename" runs `rename`. */
  menu: (rename: () => void) => MenuEntry[];
  tabs: { id: string; label: string }[] | null;
  onToggleFull: () => void;
  onHeadPointerDown: (e: React.PointerEvent) => void;
  dragSource: boolean;
  dropTarget: string | null;
}

function Block({ s, label, state, states, layoutMenu, index, count, style, focused, single, fullView, canFull, menu, tabs, onToggleFull, onHeadPointerDown, dragSource, dropTarget }: BlockProps) {
  const [renaming, setRenaming] = useState(false);
  // The rename field is gone once it is done with: the focus goes back to where it was before.
  const giveFocusBack = useRef<(() => void) | null>(null);
  const startRename = () => {
    giveFocusBack.current = rememberFocus(".quiet-rename");
    setRenaming(true);
  };
  const endRename = () => {
    setRenaming(false);
    giveFocusBack.current?.();
    giveFocusBack.current = null;
  };
  const themeId = useSettings((x) => x.themeId);
  const opacity = useSettings((x) => x.backgroundOpacity);
  const title = useRef<HTMLDivElement>(null);
  const kind = isChat(s) ? "Claude chat" : s.kind === "ssh" ? "SSH session" : "terminal";
  const folder = s.cwd ? tildify(s.cwd) : "";
  const tip = `${state !== "idle" ? STATE_LABELS[state] : kind}${folder ? ` · ${folder}` : ""}${count >= 2 ? " · drag to move · double-click to maximize" : ""}`;
  const bg = !isChat(s) && opacity >= 1 ? themeById(themeId).card : undefined;
  const slim = !isChat(s) && !single;
  const menuEntries = () => menu(startRename);
  return (
    <section
      className={`quiet-panel quiet-block is-${state}${focused && count > 1 ? " is-focused" : ""}${!isChat(s) && !single ? " is-slim" : ""}${dragSource ? " is-drag-source" : ""}${dropTarget ? " is-drop-target" : ""}`}
      style={{ ...style, background: bg }}
      data-testid="block"
      data-session-id={s.id}
      data-index={index}
      data-state={state}
      onPointerDown={() => useWorkspaceState.getState().focusedSessionId !== s.id && useWorkspaceState.getState().focusSession(s.id)}
    >
      {dropTarget && <div className="quiet-drop-label">{dropTarget}</div>}
      <header
        className="quiet-block-head"
        onPointerDown={onHeadPointerDown}
        onDoubleClick={(e) => {
          if ((e.target as HTMLElement).closest("button, input") || !canFull) return;
          onToggleFull();
        }}
        onContextMenu={(e) => openMenuAt(e, menuEntries(), title.current, label)}
      >
        {/* While the shown session is renamed its field stands where the tabs were. */}
        {tabs && !renaming ? (
          <BlockTabs tabs={tabs} shownId={s.id} states={states} onRename={startRename} />
        ) : (
          <div
            ref={title}
            className="quiet-block-title"
            tabIndex={0}
            data-tip={tip}
            onKeyDown={(e) => {
              if (e.key === "F2") {
                e.preventDefault();
                startRename();
              } else openMenuFromKey(e, menuEntries(), title.current!, label);
            }}
          >
            <span className="quiet-block-icon" aria-hidden>
              {isChat(s) ? "✦" : s.kind === "ssh" ? "⇄" : "›_"}
            </span>
            {renaming ? (
              <input
                className="quiet-textfield quiet-rename"
                defaultValue={s.name ?? ""}
                autoFocus
                onFocus={(e) => e.target.select()}
                onBlur={(e) => {
                  useWorkspaceState.getState().renameSession(s.id, e.target.value);
                  endRename();
                }}
                onKeyDown={(e) => {
                  if (e.key === "Enter") (e.target as HTMLInputElement).blur();
                  if (e.key === "Escape") endRename();
                  e.stopPropagation();
                }}
              />
            ) : (
              <span className="quiet-block-label" data-testid="block-label">
                {label}
              </span>
            )}
            <StateMark state={state} label={!slim} />
            <BranchBadge session={s} />
          </div>
        )}
        <div className="quiet-block-actions">
          {isChat(s) && !single && (
            <button className="quiet-lib-btn is-soft quiet-exit-claude" data-tip={`Exit ${agentLabelOf(s.id)} — back to the terminal`} onClick={() => void toggleChatView(s.id)} data-testid="block-exit-claude">
              Exit {agentLabelOf(s.id)}
            </button>
          )}
          {layoutMenu && (
            <button className="quiet-lib-btn is-soft" aria-label="Layout" data-tip="The blocks don't fit this window — pick a layout that does" onClick={(e) => openMenuUnder(e.currentTarget, layoutMenu(), false, "Layout")} data-testid="block-layout">
              Layout
            </button>
          )}
          {canFull && (
            <button className="quiet-icon-btn" aria-label={fullView ? "Exit full view" : "Full view"} data-tip={fullView ? "Exit full view" : "Full view"} data-tip-kbd={fullView ? `Esc · ${shortcutLabel("fullView")}` : shortcutLabel("fullView")} onClick={onToggleFull} data-testid="block-full">
              {fullView ? "⤡" : "⤢"}
            </button>
          )}
          <button className="quiet-icon-btn" aria-label="More" data-tip="More" onClick={(e) => openMenuUnder(e.currentTarget, menuEntries(), false, label)} data-testid="block-more">
            ⋯
          </button>
          <button className="quiet-icon-btn" aria-label="Close session" data-tip="Close session" data-tip-kbd={shortcutLabel("closeSession")} onClick={() => void askCloseSession(s)} data-testid="block-close">
            ×
          </button>
        </div>
      </header>
      <Slot id={s.id} />
    </section>
  );
}

/** The single view's strip of all blocks; tabs that don't fit go behind "+n". */
function BlockTabs({ tabs, shownId, states, onRename }: { tabs: { id: string; label: string }[]; shownId: string; states: Record<string, DisplayState>; onRename: () => void }) {
  const strip = useRef<HTMLDivElement>(null);
  const ruler = useRef<HTMLDivElement>(null);
  const [room, setRoom] = useState<number | null>(null);
  const [widths, setWidths] = useState<{ tabs: number[]; more: number } | null>(null);
  const key = tabs.map((t) => `${t.id}:${t.label}:${states[t.id] ?? "idle"}`).join("|");
  useLayoutEffect(() => {
    const el = ruler.current;
    if (!el) return;
    const all = [...el.children].map((c) => (c as HTMLElement).getBoundingClientRect().width);
    setWidths({ tabs: all.slice(0, -1), more: all[all.length - 1] ?? 0 });
  }, [key]);
  useLayoutEffect(() => {
    const el = strip.current;
    if (!el) return;
    const measure = () => setRoom(el.clientWidth);
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);
  const shown = Math.max(0, tabs.findIndex((t) => t.id === shownId));
  const fits = room != null && widths && widths.tabs.length === tabs.length && room > 0 ? tabsThatFit(widths.tabs, shown, room, widths.more) : tabs.map((_, i) => i);
  const visible = fits.map((i) => tabs[i]);
  const hidden = tabs.filter((_, i) => !fits.includes(i));
  const tabTip = (t: { id: string; label: string }) => {
    const i = tabs.indexOf(t);
    const state = states[t.id] ?? "idle";
    return `${withState(t.label, state)}${i < 9 ? `  ${shortcutLabel("session", i + 1)}` : ""}`;
  };
  const pick = (id: string) => useWorkspaceState.getState().focusSession(id);
  const onKeyDown = (e: React.KeyboardEvent) => {
    // The shown tab stands for the block's title, and F2 there renames as it does on a title.
    if (e.key === "F2") return e.preventDefault(), onRename();
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    e.preventDefault();
    e.stopPropagation();
    const at = visible.findIndex((t) => t.id === shownId);
    const next = visible[(at + (e.key === "ArrowRight" ? 1 : -1) + visible.length) % visible.length];
    if (!next) return;
    pick(next.id);
    // The strip is drawn again in the newly shown block; the keyboard follows to its tab there.
    requestAnimationFrame(() => [...document.querySelectorAll<HTMLElement>("[data-session-tab]")].find((b) => b.dataset.sessionTab === next.id)?.focus());
  };
  const tab = (t: { id: string; label: string }, measuring = false) => (
    <button
      key={t.id}
      role={measuring ? undefined : "tab"}
      aria-selected={measuring ? undefined : t.id === shownId}
      tabIndex={measuring ? -1 : t.id === shownId ? 0 : -1}
      className={`${t.id === shownId ? "is-on" : ""} is-${states[t.id] ?? "idle"}`}
      data-tip={measuring ? undefined : tabTip(t)}
      data-testid={measuring ? undefined : "block-tab"}
      data-session-tab={measuring ? undefined : t.id}
      data-state={states[t.id] ?? "idle"}
      onClick={() => pick(t.id)}
    >
      {t.label}
      <StateMark state={states[t.id] ?? "idle"} />
    </button>
  );
  return (
    <div ref={strip} className="quiet-block-tabs" role="tablist" aria-label="Sessions" onKeyDown={onKeyDown}>
      <div ref={ruler} className="quiet-block-tabs-ruler" aria-hidden>
        {tabs.map((t) => tab(t, true))}
        <button tabIndex={-1}>+{tabs.length}</button>
      </div>
      {visible.map((t) => tab(t))}
      {hidden.length > 0 && (
        <button
          className="quiet-block-more"
          aria-label="More sessions"
          data-tip="More sessions"
          data-testid="block-tabs-more"
          onClick={(e) =>
            openMenuUnder(
              e.currentTarget,
              hidden.map((t) => ({ label: withState(t.label, states[t.id] ?? "idle"), run: () => pick(t.id) })),
              false,
              "More sessions",
            )
          }
        >
          +{hidden.length}
        </button>
      )}
    </div>
  );
}

function Toolbar({ workspaceId, layout, showLayout, count }: { workspaceId: string; layout: LayoutId; showLayout: boolean; count: number }) {
  const broadcast = useWorkspaceState((s) => s.broadcastWorkspaceIds.includes(workspaceId));
  // The workspace folder's uncommitted changes stay in sight, as the way into their review.
  const folder = useWorkspaceState((s) => s.workspaces.find((w) => w.id === workspaceId)?.cwd?.trim() || null);
  const changed = useGitSummaries((s) => (folder ? s.byFolder[folder]?.summary?.changed ?? 0 : 0));
  useEffect(() => {
    if (!folder) return;
    const ask = () => void ensureGitSummary(folder, 30_000);
    ask();
    window.addEventListener("focus", ask);
    return () => window.removeEventListener("focus", ask);
  }, [folder]);
  const [form, setForm] = useState<"full" | "compact" | "bar">("full");
  const slot = document.getElementById("quiet-topbar-session");
  const newMenu = (agents: InstalledAgent[] | null, unfold: boolean, reopen: () => void): MenuEntry[] => [
    { label: "New Claude chat", testId: "menu-new-chat", run: () => openChat(workspaceId) },
    { label: "Other agents", heading: true },
    ...agentMenuEntries(agents, unfold, (agent) => openChat(workspaceId, agent), reopen),
    "-",
    worktreeChatEntry(workspaceId),
    { label: "New terminal", kbd: shortcutLabel("newTerminal"), testId: "menu-new-terminal", run: () => openTerminal(workspaceId) },
  ];
  const openNewMenu = async (button: HTMLElement) => {
    // The worktree entry's reason comes from the cached git summaries; they come back while the agents are read.
    void ensureWorkspaceGitSummaries();
    const agents = await installedAgents(workspaceId);
    const show = (unfold: boolean) => openMenuUnder(button, newMenu(agents, unfold, () => requestAnimationFrame(() => show(true))));
    show(false);
  };
  const layoutMenu = (): MenuEntry[] => LAYOUTS.map((l, i) => ({ label: l.label, kbd: shortcutLabel("layout", i + 1), checked: l.id === layout, run: () => void chooseLayout(workspaceId, l.id) }));

  // The toolbar sits in the title bar when it fits there, else in its compact form, else above the blocks.
  const [tick, setTick] = useState(0);
  useLayoutEffect(() => {
    const topbar = slot?.closest(".quiet-topbar") as HTMLElement | null;
    if (!topbar || form === "bar") return;
    const tabs = topbar.querySelector<HTMLElement>(".quiet-wstabs");
    const tabsSqueezed = !!tabs && tabs.scrollWidth > tabs.clientWidth + 1 && tabs.clientWidth < 240;
    if (topbar.scrollWidth > topbar.clientWidth + 4 || tabsSqueezed) setForm(form === "full" ? "compact" : "bar");
  });
  useEffect(() => {
    const grow = () => setForm("full");
    window.addEventListener("resize", grow);
    const topbar = document.querySelector(".quiet-topbar");
    const tabs = document.querySelector(".quiet-wstabs");
    const mo = typeof MutationObserver !== "undefined" && tabs ? new MutationObserver(() => setTick((t) => t + 1)) : null;
    if (tabs) mo?.observe(tabs, { childList: true, subtree: true, characterData: true });
    const ro = typeof ResizeObserver !== "undefined" && topbar ? new ResizeObserver(() => setTick((t) => t + 1)) : null;
    if (topbar) ro?.observe(topbar);
    return () => {
      window.removeEventListener("resize", grow);
      mo?.disconnect();
      ro?.disconnect();
    };
  }, [slot]);
  useEffect(() => setForm("full"), [count, showLayout]);
  void tick;

  const bar = (
    <div className="stage-toolbar" data-testid="stage-toolbar">
      {showLayout &&
        (form === "full" ? (
          <Segmented<LayoutId>
            label="Layout"
            value={layout}
            options={LAYOUTS.map((l, i) => ({ value: l.id, label: l.label, tip: `${l.label} — ${l.hint}  ${shortcutLabel("layout", i + 1)}`, testId: `layout-${l.id}` }))}
            onChange={(l) => void chooseLayout(workspaceId, l)}
          />
        ) : (
          <button className="quiet-lib-btn is-soft" aria-label="Layout" onClick={(e) => openMenuUnder(e.currentTarget, layoutMenu())} data-testid="layout-menu">
            {LAYOUTS.find((l) => l.id === layout)?.label}
          </button>
        ))}
      {count >= 2 && (
        <button
          className={`quiet-icon-btn${broadcast ? " is-on" : ""}`}
          aria-label="Broadcast to every terminal"
          aria-pressed={broadcast}
          data-tip={broadcast ? "Broadcast on — typing goes to every terminal" : "Broadcast to every terminal"}
          onClick={() => useWorkspaceState.getState().toggleBroadcast(workspaceId)}
          data-testid="stage-broadcast"
        >
          ⇶
        </button>
      )}
      {changed > 0 && (
        <button className="quiet-lib-btn is-soft" data-tip="Review them" onClick={() => emitPageEvent("open-changes", { cwd: folder })} data-testid="stage-changes">
          {changesText(changed)}
        </button>
      )}
      <button className="quiet-lib-btn is-soft" onClick={(e) => void openNewMenu(e.currentTarget)} data-testid="stage-new-session">
        New session
      </button>
    </div>
  );
  return slot && form !== "bar" ? createPortal(bar, slot) : bar;
}

export function Stage({ workspaceId }: { workspaceId: string }) {
  const ws = useWorkspaceState((s) => s.workspaces.find((w) => w.id === workspaceId));
  const allSessions = useWorkspaceState((s) => s.sessions);
  const focusedSessionId = useWorkspaceState((s) => s.focusedSessionId);
  const zoomed = useWorkspaceState((s) => s.zoomedByWorkspace[workspaceId] ?? null);
  const arranged = useArranged((s) => s.ids);
  const grid = useRef<HTMLDivElement | null>(null);
  const [measureGrid, size] = useStageSize();
  const gridRef = useCallback(
    (el: HTMLDivElement | null) => {
      grid.current = el;
      measureGrid(el);
    },
    [measureGrid],
  );
  const [shownLayout, setShownLayout] = useState<LayoutId | null>(null);
  const [dragValue, setDragValue] = useState<{ main?: number; tracks?: number[] } | null>(null);
  const [drag, setDrag] = useState<{ source: string; target: string | null; x: number; y: number } | null>(null);

  const ordered = useMemo(() => sessionsOf(allSessions, workspaceId).filter((s) => s.kind !== "ssh"), [allSessions, workspaceId]);
  const eff = effectiveLayout(ws, arranged, ordered);
  const layout = shownLayout ?? eff.layout;
  const order = eff.order;
  const labels = useMemo(() => sessionLabels(ordered), [ordered]);
  const states = useDisplayStates(ordered.map((s) => s.id));
  const mainFraction = dragValue?.main ?? ws?.mainFraction;
  const trackFractions = dragValue?.tracks ?? ws?.trackFractions;
  const cells = layoutCells({ layout, count: order.length, stageWidth: size?.w ?? null, mainFraction, trackFractions });
  const drawers = useDrawer((d) => d.drawers);
  const needs = order.map((s) => ({ chat: isChat(s), drawerOpen: isChat(s) && !!drawers[s.id]?.open }));
  const tooSmall = isTooSmall(cells, size?.w ?? null, size?.h ?? null, needs);
  const fullId = zoomed && order.some((s) => s.id === zoomed) ? zoomed : null;
  const single = order.length > 1 && (!!fullId || tooSmall);
  const shownId = single ? fullId ?? (order.some((s) => s.id === focusedSessionId) ? focusedSessionId : order[0].id) : null;

  useEffect(() => setShownLayout(null), [ws?.layout]);
  useEffect(() => {
    if (fullId && order.length < 2) useWorkspaceState.getState().setZoom(null);
  }, [fullId, order.length]);
  useLayoutEffect(() => playBlockMoves(), [order.map((s) => s.id).join(","), layout]);
  useEffect(() => {
    emitPageEvent("stage-remeasure");
  }, [order.length, layout, mainFraction, JSON.stringify(trackFractions), size?.w, size?.h, shownId]);

  const rects = useMemo(() => cells.map((c) => cellRect(c, size?.w ?? 1000, size?.h ?? 1000)), [cells, size]);

  const move = (sid: string, dir: Dir) => {
    const i = order.findIndex((s) => s.id === sid);
    if (i < 0 || single) return;
    const j = neighbourOf(rects, i, dir);
    if (j >= 0) void swapBlocks(workspaceId, order, i, j, eff.implicit);
  };

  useEffect(() => {
    const offs = [
      onPageEvent<{ index: number }>("quiet-layout", ({ index }) => {
        const l = LAYOUTS[index];
        if (l) void chooseLayout(workspaceId, l.id, setShownLayout);
      }),
      onPageEvent<{ dir: Dir }>("move-block", ({ dir }) => {
        const f = useWorkspaceState.getState().focusedSessionId;
        if (f) move(f, dir);
      }),
      onPageEvent("toggle-focus", () => {
        const f = useWorkspaceState.getState().focusedSessionId;
        if (f && order.some((s) => s.id === f)) useWorkspaceState.getState().toggleZoom(f);
      }),
    ];
    return () => offs.forEach((o) => o());
  });

  if (!ws) {
    return (
      <div className="stage stage-loading" data-testid="stage-loading">
        <div className="shimmer" />
        <div className="shimmer" />
        <div className="shimmer" />
      </div>
    );
  }

  const canFull = order.length >= 2 && (!!fullId || !tooSmall);
  // Too small for its layout: the header offers the layouts that would fit this stage.
  const fitting = tooSmall && !fullId ? fittingLayouts({ count: order.length, mainFraction, trackFractions }, size?.w ?? null, size?.h ?? null, needs) : [];
  const headerLayoutMenu =
    fitting.length > 0
      ? (): MenuEntry[] => [
          fitting.length < LAYOUTS.length && { label: "The window is too small for the greyed layouts", heading: true },
          ...LAYOUTS.map((l, i) => ({ label: l.label, kbd: `⌘⌥${i + 1}`, checked: l.id === layout, disabled: !fitting.includes(l.id), run: () => void chooseLayout(workspaceId, l.id, setShownLayout) })),
        ]
      : null;
  const gitSummaries = useGitSummaries.getState().byFolder;
  // A chat's copy works in the chat's folder; an SSH copy is a new connection to the same host.
  const duplicate = (s: SessionEntry) => {
    if (s.kind === "ssh" && s.hostId) void useHosts.getState().connectHost(s.hostId);
    else openTerminal(workspaceId, folderOf(s));
  };
  const blockMenu = (s: SessionEntry, i: number, rename: () => void): MenuEntry[] => {
    const dirs: Dir[] = ["left", "right", "up", "down"];
    const moves = single ? [] : dirs.filter((d) => neighbourOf(rects, i, d) >= 0);
    // The review entry's count comes from the folder's git summary, refreshed as the menu opens.
    const folder = folderOf(s);
    if (folder) void ensureGitSummary(folder, 30_000);
    return [
      { label: "Rename", kbd: "F2", run: rename },
      { label: "Duplicate", run: () => duplicate(s) },
      s.kind !== "ssh" && { label: isChat(s) ? `Exit ${agentLabelOf(s.id)}` : "Open Claude here", kbd: shortcutLabel("toggleChat"), testId: "menu-claude-switch", run: () => void toggleChatView(s.id) },
      "-",
      canFull && { label: fullId === s.id ? "Exit full view" : "Full view", kbd: shortcutLabel("fullView"), run: () => useWorkspaceState.getState().toggleZoom(s.id) },
      isMainLayout(layout) && i > 0 && !single && { label: "Make main", run: () => void swapBlocks(workspaceId, order, i, 0, eff.implicit) },
      moves.length > 0 && {
        label: "Move",
        submenu: moves.map((d) => ({ label: `Move ${d}`, kbd: shortcutLabel(MOVE_KEYS[d]), run: () => move(s.id, d) })),
      },
      !isChat(s) && {
        label: "Redraw terminal",
        run: () => {
          const t = terminalOf(s.id)?.term;
          t?.clearTextureAtlas();
          t?.refresh(0, t.rows - 1);
        },
      },
      !isChat(s) && { label: "Clear scrollback", kbd: shortcutLabel("clearScrollback"), testId: "menu-clear-scrollback", run: () => emitPageEvent("clear-scrollback", { sessionId: s.id }) },
      "-",
      folderOf(s) && gitSummaries[folderOf(s)!]?.summary?.isRepo !== false && {
        label: changesLabel(gitSummaries[folderOf(s)!]?.summary?.changed),
        run: () => emitPageEvent("open-changes", { cwd: folderOf(s) }),
      },
      folderOf(s) && { label: "Project docs…", run: () => emitPageEvent("open-docs", { cwd: folderOf(s) }) },
      folderOf(s) && {
        label: "Copy folder path",
        run: () => {
          void writeClipboard(folderOf(s)!);
          toast.success("Folder path copied", folderOf(s)!);
        },
      },
      { label: "Close session", kbd: shortcutLabel("closeSession"), danger: true, testId: "menu-close-session", run: () => void askCloseSession(s) },
    ];
  };

  const seams = single ? [] : layoutSeams(layout, order.length, mainFraction, trackFractions);

  const startBlockDrag = (e: React.PointerEvent, sid: string) => {
    if (e.button !== 0 || order.length < 2 || single || (e.target as HTMLElement).closest("button, input")) return;
    const x0 = e.clientX;
    const y0 = e.clientY;
    let started = false;
    let target: string | null = null;
    const targetAt = (x: number, y: number) => {
      const el = document.elementsFromPoint?.(x, y).find((n) => n instanceof HTMLElement && n.dataset.testid === "block") as HTMLElement | undefined;
      const id = el?.dataset.sessionId ?? null;
      return id && id !== sid ? id : null;
    };
    const onMove = (m: PointerEvent) => {
      if (!started && Math.hypot(m.clientX - x0, m.clientY - y0) < 5) return;
      if (!started) document.body.classList.add("quiet-block-dragging");
      started = true;
      target = targetAt(m.clientX, m.clientY);
      setDrag({ source: sid, target, x: m.clientX, y: m.clientY });
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("pointercancel", onCancel);
      window.removeEventListener("keydown", onKey, true);
      document.body.classList.remove("quiet-block-dragging");
      setDrag(null);
      if (!started || !commit || !target) return;
      const a = order.findIndex((o) => o.id === sid);
      const b = order.findIndex((o) => o.id === target);
      if (a >= 0 && b >= 0) void swapBlocks(workspaceId, order, a, b, eff.implicit);
    };
    const onUp = () => end(true);
    const onCancel = () => end(false);
    const onKey = (k: KeyboardEvent) => {
      if (k.key !== "Escape") return;
      k.preventDefault();
      k.stopPropagation();
      end(false);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("pointercancel", onCancel);
    window.addEventListener("keydown", onKey, true);
  };
  const dropLabel = (id: string) => (isMainLayout(layout) && order[0]?.id === id ? "Make main" : "Swap");

  return (
    <div className="stage" data-testid="stage" data-layout={layout} data-workspace-id={workspaceId}>
      <Toolbar workspaceId={workspaceId} layout={layout} showLayout={order.length >= 2 && !tooSmall} count={order.length} />
      <div ref={gridRef} className="stage-grid">
        {order.length === 0 && (
          <div className="stage-empty" data-testid="stage-empty">
            <h2>Start something in {ws.name}</h2>
            <p>A Claude chat, another agent or a terminal — all in this workspace's folder.</p>
            <button className="quiet-lib-btn is-accent" onClick={() => openChat(workspaceId)} data-testid="stage-new-chat">
              New Claude chat
            </button>
            <button className="quiet-lib-btn" onClick={() => openTerminal(workspaceId)} data-testid="stage-new-terminal">
              New terminal <kbd>{shortcutLabel("newTerminal")}</kbd>
            </button>
          </div>
        )}
        {order.map((s, i) => {
          if (single && s.id !== shownId) return null;
          const c = single ? { x: { s: 0, f: 1, i: 0, n: 0 }, y: { s: 0, f: 1, i: 0, n: 0 } } : cells[i];
          if (!c) return null;
          const x = segmentCss(c.x);
          const y = segmentCss(c.y);
          return (
            <Block
              key={s.id}
              s={s}
              label={labels[s.id]}
              state={states[s.id] ?? "idle"}
              states={states}
              layoutMenu={headerLayoutMenu}
              index={i}
              count={order.length}
              style={{ position: "absolute", left: x.start, width: x.size, top: y.start, height: y.size }}
              focused={s.id === focusedSessionId}
              single={single}
              fullView={fullId === s.id}
              canFull={canFull}
              menu={(rename) => blockMenu(s, i, rename)}
              tabs={single ? order.map((o) => ({ id: o.id, label: labels[o.id] })) : null}
              onToggleFull={() => useWorkspaceState.getState().toggleZoom(s.id)}
              onHeadPointerDown={(e) => startBlockDrag(e, s.id)}
              dragSource={drag?.source === s.id}
              dropTarget={drag?.target === s.id ? dropLabel(s.id) : null}
            />
          );
        })}
        {seams.map((seam) => (
          <SeamHandle
            key={`${seam.kind}-${seam.index}`}
            seam={seam}
            grid={grid}
            weights={trackWeights(trackFractions, order.length)}
            onDrag={(v) => setDragValue(v)}
            onCommit={(v) => {
              setDragValue(null);
              useArranged.getState().add(workspaceId);
              void useWorkspaceState
                .getState()
                .updateWorkspace(workspaceId, v.main !== undefined ? { mainFraction: v.main } : { trackFractions: v.tracks })
                .catch(() => undefined);
            }}
          />
        ))}
      </div>
      {drag &&
        createPortal(
          <div className="quiet-drag-ghost" style={{ left: drag.x + 14, top: drag.y + 12 }}>
            ›_ {labels[drag.source]}
          </div>,
          document.body,
        )}
      <div className="sr-only" role="status">
        {drag ? (drag.target ? `Release to swap with ${labels[drag.target]}` : "Drop on another block to swap · Esc cancels") : ""}
      </div>
    </div>
  );
}

function SeamHandle({ seam, grid, weights, onDrag, onCommit }: {
  seam: Seam;
  grid: React.RefObject<HTMLDivElement | null>;
  weights: number[];
  onDrag: (v: { main?: number; tracks?: number[] }) => void;
  onCommit: (v: { main?: number; tracks?: number[] }) => void;
}) {
  const horizontal = seam.axis === "x";
  const valueAt = (offset: number) => {
    const r = grid.current!.getBoundingClientRect();
    const length = horizontal ? r.width : r.height;
    return seam.kind === "main" ? { main: mainFractionAt(offset, length) } : { tracks: splitTracksAt(weights, seam.index, offset, length) };
  };
  const offsetOf = (e: { clientX: number; clientY: number }) => {
    const r = grid.current!.getBoundingClientRect();
    return horizontal ? e.clientX - r.left : e.clientY - r.top;
  };
  const reset = () => onCommit(seam.kind === "main" ? { main: 0.66 } : { tracks: [] });
  const onPointerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    document.body.classList.add("quiet-resizing");
    if (!horizontal) document.body.classList.add("is-rows");
    let last: { main?: number; tracks?: number[] } | null = null;
    const onMove = (m: PointerEvent) => onDrag((last = valueAt(offsetOf(m))));
    const onUp = () => {
      document.body.classList.remove("quiet-resizing", "is-rows");
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      if (last) onCommit(last);
    };
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
  };
  const onKeyDown = (e: React.KeyboardEvent) => {
    const back = horizontal ? "ArrowLeft" : "ArrowUp";
    const fwd = horizontal ? "ArrowRight" : "ArrowDown";
    if (e.key === "Enter") return reset();
    if (e.key !== back && e.key !== fwd) return;
    e.preventDefault();
    const el = e.currentTarget.getBoundingClientRect();
    const r = grid.current!.getBoundingClientRect();
    const here = horizontal ? el.left + el.width / 2 - r.left : el.top + el.height / 2 - r.top;
    const step = (e.shiftKey ? 64 : 16) * (e.key === fwd ? 1 : -1);
    onCommit(valueAt(here + step));
  };
  return (
    <div
      className={`quiet-seam is-${seam.axis}`}
      role="separator"
      tabIndex={0}
      aria-orientation={horizontal ? "vertical" : "horizontal"}
      aria-label={seam.kind === "main" ? "Resize the main block" : "Resize the blocks"}
      aria-valuenow={seam.value}
      aria-valuemin={15}
      aria-valuemax={85}
      data-tip="Drag to resize · double-click to reset"
      data-testid="stage-seam"
      style={horizontal ? { left: seam.pos } : { top: seam.pos }}
      onPointerDown={onPointerDown}
      onDoubleClick={reset}
      onKeyDown={onKeyDown}
    />
  );
}
