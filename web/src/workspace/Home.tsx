// Home: a greeting, the start box, and the list of workspaces with pins, groups and sorting.
import { useEffect, useMemo, useRef, useState } from "react";
import { useWorkspaceState } from "./workspaceState";
import { openChat } from "../stage/actions";
import { worktreeChatEntry } from "../chat/views/agentPicker";
import { deleteMany, deleteOne, removeMissing } from "./deleteFlow";
import { emitPageEvent } from "../lib/events";
import { useRecents } from "./recents";
import { useGroups } from "./groups";
import { ageText, groupColor, groupsInUse, monogram, plural, sortWorkspaces, type SortMode } from "./helpers";
import { useAccount } from "../account/accountStore";
import { readRaw, writeRaw } from "../lib/storage";
import { keyLabel, platformText, shortcutLabel } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { commands, type WorkspaceView } from "../ipc/commands";
import { syncMenuEntry } from "../sync/workspaceShare";
import { errorText } from "../ipc/errors";
import { openMenuAt, openMenuFromKey, openMenuUnder } from "../common/Menu";
import { invoke } from "../ipc/bridge";
import { mergeCustomOrder, rangeBetween, visibleChips } from "./homeLogic";
import { ensureGitSummary, useGitSummaries } from "./gitSummary";
import type { MenuEntry } from "../common/menuModel";
import { toast } from "../common/toasts";
import { GroupSheet } from "./GroupSheet";
import { useOpenTabs } from "../shell/shellStores";

const SORT_KEY = "caldrow.home.sort.v1";
const SORTS: { id: SortMode; label: string }[] = [
  { id: "recent", label: "Recent" },
  { id: "name", label: "Name" },
  { id: "group", label: "Group" },
  { id: "custom", label: "Your order" },
];

export function loadSort(): SortMode {
  const v = readRaw(SORT_KEY);
  return SORTS.some((s) => s.id === v) ? (v as SortMode) : "group";
}

export function greeting(now: Date): string {
  const h = now.getHours();
  return h < 5 ? "Good night" : h < 12 ? "Good morning" : h < 18 ? "Good afternoon" : "Good evening";
}

interface Props {
  onOpen: (id: string) => void;
  onNew: (group?: string) => void;
}

export function Home({ onOpen, onNew }: Props) {
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const loaded = useWorkspaceState((s) => s.loaded);
  const sessions = useWorkspaceState((s) => s.sessions);
  const missing = useWorkspaceState((s) => s.missingFolders);
  const focused = useWorkspaceState((s) => s.focusedWorkspaceId);
  const lastFocusedAt = useRecents((s) => s.lastFocusedAt);
  const pinned = useRecents((s) => s.pinned);
  const groupEntries = useGroups((s) => s.groups);
  const user = useAccount((s) => s.user);
  const accountAvailable = useAccount((s) => s.available);
  const [sort, setSortState] = useState<SortMode>(loadSort);
  const [chip, setChip] = useState<string | null>(null);
  const [groupSheet, setGroupSheet] = useState<{ editing: string | null; initial: string[] } | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [text, setText] = useState("");
  const [startFocused, setStartFocused] = useState(false);
  const [suggestion, setSuggestion] = useState(-1);
  const [picked, setPicked] = useState<string | null>(null);
  const [selecting, setSelecting] = useState(false);
  const [selected, setSelected] = useState<string[]>([]);
  const [drag, setDrag] = useState<{ id: string; dy: number; order: string[] } | null>(null);
  const lastClicked = useRef<string | null>(null);
  const startBox = useRef<HTMLInputElement>(null);
  const firstName = user?.name ? user.name.trim().split(/\s+/)[0] : null;

  const setSort = (s: SortMode) => {
    writeRaw(SORT_KEY, s);
    setSortState(s);
  };

  const active = workspaces.filter((w) => !w.archived);
  const archived = workspaces.filter((w) => w.archived);
  const recent = sortWorkspaces(active, "recent", lastFocusedAt);
  const sorted = sortWorkspaces(active, sort, lastFocusedAt).filter((w) => !chip || w.group === chip);
  const groups = groupsInUse(active);
  const chips = visibleChips(groups, chip);

  const sections = useMemo(() => {
    const out: { key: string; title: string; color?: string; rows: WorkspaceView[] }[] = [];
    const pins = pinned.map((id) => sorted.find((w) => w.id === id)).filter((w): w is WorkspaceView => !!w);
    const rest = sorted.filter((w) => !pinned.includes(w.id));
    if (pins.length) out.push({ key: "pinned", title: "Pinned", rows: pins });
    if (sort === "group" && !chip && rest.some((w) => w.group)) {
      for (const g of [...new Set(rest.map((w) => w.group || ""))]) {
        out.push({
          key: `g-${g}`,
          title: g || "No group",
          color: g ? groupColor(g, groupEntries.find((e) => e.name === g)?.color) : undefined,
          rows: rest.filter((w) => (w.group || "") === g),
        });
      }
    } else if (rest.length) out.push({ key: "rest", title: pins.length ? (sort === "recent" ? "Recent" : "All") : "", rows: rest });
    if (showArchived && archived.length) out.push({ key: "archived", title: "Archived", rows: sortWorkspaces(archived, "name", {}) });
    return out;
  }, [sorted, pinned, sort, chip, groupEntries, showArchived, archived]);
  const rowOrder = sections.flatMap((sec) => sec.rows.map((w) => w.id));
  const unsectioned = sections.length === 1 && sections[0].key === "rest";
  const canArrange = sort === "custom" && selected.length === 0 && unsectioned;

  const target = recent.find((w) => w.id === picked) ?? recent.find((w) => w.id === focused) ?? recent[0] ?? null;
  const matches = text.trim()
    ? recent.filter((w) => `${w.name} ${w.group ?? ""}`.toLowerCase().includes(text.trim().toLowerCase())).slice(0, 5)
    : [];

  // Git status of each folder: when Home opens and whenever the window gains the focus.
  const folders = workspaces.map((w) => w.cwd).filter((c): c is string => !!c).join("\n");
  useEffect(() => {
    const refresh = () => folders.split("\n").filter(Boolean).forEach((f) => void ensureGitSummary(f, 0));
    refresh();
    window.addEventListener("focus", refresh);
    return () => window.removeEventListener("focus", refresh);
  }, [folders]);

  useEffect(() => {
    if (!selecting && selected.length === 0) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || document.querySelector(".quiet-menu, .confirm-overlay, .modal-overlay")) return;
      setSelecting(false);
      setSelected([]);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [selecting, selected.length]);

  if (loaded && workspaces.length === 0) {
    return (
      <div className="home home-first" data-testid="home">
        <h1 data-testid="home-title">Welcome{firstName ? `, ${firstName}` : " to Caldrow"}</h1>
        <p className="home-sub">Claude Code and your terminals, side by side — one workspace per project.</p>
        <ol className="home-steps">
          <li>
            <strong>Add a project</strong>
            <span>Pick a folder, clone a repo or start empty. Each workspace keeps its own chats, settings and shell history.</span>
          </li>
          <li>
            <strong>Start a task</strong>
            <span>Describe it in one line — Claude works in a chat with the project's terminal right underneath.</span>
          </li>
          <li>
            <strong>Review, then commit</strong>
            <span>Walk through every change file by file, send a line back to Claude, commit what's right.</span>
          </li>
        </ol>
        <button className="quiet-lib-btn is-accent" onClick={() => onNew()} data-testid="home-new-workspace">
          New workspace <kbd>{shortcutLabel("newWorkspace")}</kbd>
        </button>
        <p className="home-hint">{shortcutLabel("commandPalette")} finds anything, any time</p>
      </div>
    );
  }

  const byId = (ids: string[]) => ids.map((id) => workspaces.find((w) => w.id === id)).filter((w): w is WorkspaceView => !!w);
  const groupSubmenu = (list: WorkspaceView[]): MenuEntry[] => [
    ...groups.map((g) => ({ label: g, checked: list.length === 1 ? list[0].group === g : undefined, run: () => void moveToGroup(list, g) })),
    list.some((w) => w.group) ? { label: "No group", run: () => void moveToGroup(list, null) } : null,
  ];

  const rowMenu = (w: WorkspaceView): MenuEntry[] => {
    if (selected.length > 1 && selected.includes(w.id)) {
      const list = byId(selected);
      const allPinned = list.every((x) => pinned.includes(x.id));
      const allArchived = list.every((x) => x.archived);
      return [
        { label: allPinned ? `Unpin ${list.length}` : `Pin ${list.length}`, run: () => setPins(list.map((x) => x.id), !allPinned) },
        { label: "Move to group", submenu: groupSubmenu(list) },
        { label: allArchived ? `Unarchive ${list.length}` : `Archive ${list.length}`, run: () => void setArchived(list, !allArchived) },
        { label: "Deselect all", kbd: "esc", run: () => setSelected([]) },
        "-",
        { label: `Delete ${list.length} workspaces…`, kbd: "⌘⌫", run: () => void deleteMany(list).then((n) => n && setSelected([])) },
      ];
    }
    return [
      { label: "Open", kbd: "↵", run: () => onOpen(w.id) },
      { label: "New Claude chat", kbd: "⌘↵", testId: "menu-new-chat", run: () => newChatIn(w.id) },
      worktreeChatEntry(w.id, () => onOpen(w.id)),
      w.cwd && { label: platformText("Show in Finder"), kbd: "O", run: () => void commands.fsOpen(w.cwd!).catch(() => undefined) },
      w.cwd && { label: "Review changes", testId: "menu-review-changes", run: () => emitPageEvent("open-changes", { cwd: w.cwd }) },
      missing.includes(w.id) && { label: "Choose folder…", run: () => void chooseFolder(w) },
      { label: pinned.includes(w.id) ? "Unpin" : "Pin to the top", kbd: "P", run: () => useRecents.getState().togglePin(w.id) },
      { label: "Move to group", submenu: groupSubmenu([w]) },
      syncMenuEntry(w, accountAvailable, !!user),
      { label: "Rename…", kbd: "F2", run: () => setRenaming(w.id) },
      { label: "Duplicate", run: () => void duplicate(w, setRenaming) },
      { label: "Settings…", kbd: "S", testId: "menu-settings", run: () => emitPageEvent("workspace-settings", { id: w.id }) },
      { label: "Select", kbd: "⌘click", run: () => (setSelecting(true), setSelected([w.id])) },
      { label: w.archived ? "Unarchive" : "Archive", run: () => void setArchived([w], !w.archived) },
      "-",
      missing.includes(w.id)
        ? { label: w.syncShared ? platformText("Remove from this Mac") : "Delete workspace", run: () => void removeMissing(w) }
        : { label: "Delete workspace…", kbd: "⌘⌫", testId: "menu-delete", run: () => void deleteOne(w) },
    ];
  };

  const clickRow = (e: React.MouseEvent, w: WorkspaceView) => {
    if ((e.target as HTMLElement).closest("button, input")) return;
    if (e.shiftKey && lastClicked.current && (selecting || selected.length)) {
      setSelected([...new Set([...selected, ...rangeBetween(rowOrder, lastClicked.current, w.id)])]);
      return;
    }
    if (selecting || e.ctrlKey || e.metaKey) {
      if (!selecting) setSelecting(true);
      setSelected((cur) => (cur.includes(w.id) ? cur.filter((x) => x !== w.id) : [...cur, w.id]));
      lastClicked.current = w.id;
      return;
    }
    onOpen(w.id);
  };

  const newChatIn = (id: string) => {
    onOpen(id);
    openChat(id);
  };

  const moveInCustom = (id: string, d: number) => {
    if (sort !== "custom") return;
    const ids = sortWorkspaces(active, "custom", {}).map((w) => w.id);
    const i = ids.indexOf(id);
    const j = i + d;
    if (i < 0 || j < 0 || j >= ids.length) return;
    [ids[i], ids[j]] = [ids[j], ids[i]];
    void saveOrder(ids);
  };

  const startRowDrag = (e: React.PointerEvent, id: string) => {
    if (!canArrange || e.button !== 0 || (e.target as HTMLElement).closest("button, input")) return;
    const y0 = e.clientY;
    const rows = [...document.querySelectorAll<HTMLElement>(".home-row")];
    const centres = rows.map((r) => {
      const b = r.getBoundingClientRect();
      return b.top + b.height / 2;
    });
    const from = rowOrder.indexOf(id);
    let started = false;
    let order = rowOrder;
    const onMove = (m: PointerEvent) => {
      if (!started && Math.abs(m.clientY - y0) < 4) return;
      started = true;
      const to = centres.filter((c, i) => i !== from && c < m.clientY).length;
      order = rowOrder.filter((x) => x !== id);
      order.splice(to, 0, id);
      setDrag({ id, dy: m.clientY - y0, order });
    };
    const end = (commit: boolean) => {
      window.removeEventListener("pointermove", onMove);
      window.removeEventListener("pointerup", onUp);
      window.removeEventListener("keydown", onKey, true);
      setDrag(null);
      if (started && commit && order.join() !== rowOrder.join()) void saveOrder(mergeCustomOrder(active, order));
    };
    const onUp = () => end(true);
    const onKey = (k: KeyboardEvent) => k.key === "Escape" && (k.preventDefault(), end(false));
    window.addEventListener("pointermove", onMove);
    window.addEventListener("pointerup", onUp);
    window.addEventListener("keydown", onKey, true);
  };

  const onStartKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    const count = matches.length;
    if (e.key === "ArrowDown") {
      e.preventDefault();
      if (!text.trim()) return document.querySelector<HTMLElement>(".home-row")?.focus();
      return setSuggestion((i) => Math.min(count - 1, i + 1));
    }
    if (e.key === "ArrowUp") {
      e.preventDefault();
      return setSuggestion((i) => Math.max(-1, i - 1));
    }
    if (e.key !== "Enter") return;
    e.preventDefault();
    if (suggestion >= 0 && matches[suggestion]) {
      setText("");
      setSuggestion(-1);
      return onOpen(matches[suggestion].id);
    }
    if (!target) return onNew();
    if (!text.trim()) return onOpen(target.id);
    // Starting a task opens an agent chat, which this build does not have yet; opening by name works.
    if (matches[0]) {
      setText("");
      onOpen(matches[0].id);
    }
  };

  const targetMenu = (): MenuEntry[] => [
    ...recent.map((w) => ({ label: w.name, checked: w.id === target?.id, run: () => setPicked(w.id) })),
    "-",
    { label: "New workspace…", kbd: shortcutLabel("newWorkspace"), run: () => onNew() },
  ];

  const chipMenu = (g: string): MenuEntry[] => [
    { label: "Show only this group", run: () => setChip(g) },
    { label: "Edit group…", testId: "menu-edit-group", run: () => setGroupSheet({ editing: g, initial: [] }) },
    {
      label: "Ungroup",
      run: () => {
        void moveToGroup(active.filter((w) => w.group === g), null);
        if (chip === g) setChip(null);
      },
    },
  ];

  const shownRows = drag ? byId(drag.order) : null;

  return (
    <div className="home" data-testid="home">
      <h1 data-testid="home-title">
        {greeting(new Date())}
        {firstName ? `, ${firstName}` : ""}
      </h1>
      <p className="home-sub">Nothing running right now — start a task, or pick up where you left off.</p>
      <div className="home-start-wrap">
        <input
          ref={startBox}
          className="home-start quiet-textfield"
          placeholder="Start a task or open a workspace…"
          value={text}
          onChange={(e) => {
            setText(e.target.value);
            setSuggestion(-1);
          }}
          onFocus={() => setStartFocused(true)}
          onBlur={() => setTimeout(() => setStartFocused(false), 120)}
          onKeyDown={onStartKey}
          data-testid="home-start"
        />
        {target && (
          <button className="home-start-target" onClick={(e) => openMenuUnder(e.currentTarget, targetMenu(), false, "Start the task in")} data-testid="home-start-target">
            {target.name} ▾
          </button>
        )}
        {startFocused && matches.length > 0 && (
          <ul className="home-suggestions" role="listbox">
            {matches.map((w, i) => (
              <li
                key={w.id}
                role="option"
                aria-selected={i === suggestion}
                className={i === suggestion ? "is-selected" : ""}
                onMouseDown={(e) => {
                  e.preventDefault();
                  setText("");
                  onOpen(w.id);
                }}
              >
                Open {w.name}
                {w.group && <span className="home-row-group">{w.group}</span>}
              </li>
            ))}
          </ul>
        )}
      </div>
      <div className="home-bar">
        <div className="home-chips" role="toolbar">
          <button className={`home-chip${!chip ? " is-on" : ""}`} onClick={() => setChip(null)}>
            All
          </button>
          {chips.shown.map((g) => (
            <button
              key={g}
              className={`home-chip${chip === g ? " is-on" : ""}`}
              onClick={() => setChip(g)}
              onContextMenu={(e) => openMenuAt(e, chipMenu(g), e.currentTarget as HTMLElement, g)}
            >
              <span className="swatch" style={{ background: groupColor(g, groupEntries.find((e) => e.name === g)?.color) }} />
              {g}
            </button>
          ))}
          {chips.more.length > 0 && (
            <button className="home-chip" onClick={(e) => openMenuUnder(e.currentTarget, chips.more.map((g) => ({ label: g, run: () => setChip(g) })))}>
              +{chips.more.length}
            </button>
          )}
        </div>
        <button className="quiet-link" onClick={() => setGroupSheet({ editing: null, initial: selected })} data-testid="home-new-group">
          New group
        </button>
        <button className="quiet-link" onClick={() => (setSelecting((v) => !v), setSelected([]))} data-testid="home-select">
          {selecting ? "Done" : "Select"}
        </button>
        <select className="quiet-select" value={sort} aria-label="Sort" onChange={(e) => setSort(e.target.value as SortMode)} data-testid="home-sort">
          {SORTS.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
        <button className="quiet-lib-btn is-accent" onClick={() => onNew(chip ?? undefined)} data-testid="home-new-workspace">
          New workspace <kbd>{shortcutLabel("newWorkspace")}</kbd>
        </button>
      </div>
      {selecting && (
        <div className="home-selection" role="toolbar" aria-label="Selected workspaces" data-testid="home-selection">
          <span>{selected.length ? `${selected.length} selected` : "Click workspaces to select them"}</span>
          <button className="quiet-link" onClick={() => setSelected(selected.length === rowOrder.length ? [] : rowOrder)}>
            {selected.length === rowOrder.length && rowOrder.length ? "Deselect all" : "Select all"}
          </button>
          {selected.length > 0 && (
            <>
              <button className="quiet-link" onClick={() => setPins(selected, !selected.every((id) => pinned.includes(id)))}>
                {selected.every((id) => pinned.includes(id)) ? "Unpin" : "Pin"}
              </button>
              <button className="quiet-link" onClick={(e) => openMenuUnder(e.currentTarget, groupSubmenu(byId(selected)), false, "Move to group")}>
                Group
              </button>
            </>
          )}
        </div>
      )}
      {chip && sorted.length === 0 && (
        <p className="home-empty">
          Nothing in {chip}{" "}
          <button className="quiet-link" onClick={() => setChip(null)}>
            Show all workspaces
          </button>
        </p>
      )}
      {!chip && active.length === 0 && workspaces.length > 0 && <p className="home-empty">Every workspace is archived</p>}
      <div className="home-list" data-testid="home-list">
        {(shownRows ? [{ key: "rest", title: sections[0]?.title ?? "", rows: shownRows } as (typeof sections)[number]] : sections).map((sec) => (
          <section key={sec.key} className="home-section">
            {sec.title && (
              <h2 className="home-section-title">
                {sec.color && <span className="swatch" style={{ background: sec.color }} />}
                {sec.title} <span className="count">{sec.rows.length}</span>
              </h2>
            )}
            {sec.rows.map((w) => (
              <HomeRow
                key={w.id}
                w={w}
                pinned={pinned.includes(w.id)}
                missing={missing.includes(w.id)}
                selected={selected.includes(w.id)}
                dragging={drag?.id === w.id}
                sessionCount={sessions.filter((s) => s.workspaceId === w.id).length}
                lastFocus={lastFocusedAt[w.id]}
                renaming={renaming === w.id}
                onRenamed={() => setRenaming(null)}
                onClick={(e) => clickRow(e, w)}
                onOpen={() => onOpen(w.id)}
                onNewChat={() => newChatIn(w.id)}
                menu={() => rowMenu(w)}
                onRename={() => setRenaming(w.id)}
                onMove={(d) => moveInCustom(w.id, d)}
                onSelectAll={() => (setSelecting(true), setSelected(rowOrder))}
                onPointerDown={(e) => startRowDrag(e, w.id)}
              />
            ))}
          </section>
        ))}
      </div>
      {archived.length > 0 && (
        <button className="quiet-link home-archived-link" onClick={() => setShowArchived((v) => !v)}>
          {showArchived ? "Hide archived" : `Archived · ${archived.length}`}
        </button>
      )}
      {groupSheet && <GroupSheet editing={groupSheet.editing} initial={groupSheet.initial} onClose={() => setGroupSheet(null)} onSaved={setChip} />}
      <p className="home-hint home-keys">
        ↑↓ move · ↵ open · {keyLabel("⌘↵")} new chat · P pin · R review changes · O show folder · {keyLabel("⌘")}+click select
        {sort === "custom" && rowOrder.length > 1 ? ` · ${keyLabel("⌘⌥")}+↑↓ or drag to arrange` : ""}
      </p>
    </div>
  );
}

interface RowProps {
  w: WorkspaceView;
  pinned: boolean;
  missing: boolean;
  selected: boolean;
  dragging: boolean;
  sessionCount: number;
  lastFocus?: number;
  renaming: boolean;
  onRenamed: () => void;
  onClick: (e: React.MouseEvent) => void;
  onOpen: () => void;
  onNewChat: () => void;
  onRename: () => void;
  onMove: (d: number) => void;
  onSelectAll: () => void;
  onPointerDown: (e: React.PointerEvent) => void;
  menu: () => MenuEntry[];
}

function HomeRow({ w, pinned, missing, selected, dragging, sessionCount, lastFocus, renaming, onRenamed, onClick, onOpen, onNewChat, onRename, onMove, onSelectAll, onPointerDown, menu }: RowProps) {
  const row = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (renaming) row.current?.querySelector("input")?.focus();
  }, [renaming]);
  const commit = async (value: string) => {
    onRenamed();
    const name = value.trim();
    if (!name || name === w.name) return;
    try {
      await useWorkspaceState.getState().renameWorkspace(w.id, name);
    } catch (error) {
      toast.error(`Couldn't rename "${w.name}"`, errorText(error));
    }
  };
  const path = w.cwd ? `${w.worktree ? "worktree · " : ""}${tildify(w.cwd)}` : "~";
  const git = useGitSummaries((s) => (w.cwd ? s.byFolder[w.cwd]?.summary ?? null : null));
  return (
    <div
      ref={row}
      className={`home-row is-idle${selected ? " is-selected" : ""}${dragging ? " is-dragging" : ""}`}
      role="button"
      tabIndex={0}
      aria-pressed={selected || undefined}
      data-testid="home-row"
      data-workspace-id={w.id}
      onClick={onClick}
      onPointerDown={onPointerDown}
      onContextMenu={(e) => openMenuAt(e, menu(), row.current, w.name)}
      onKeyDown={(e) => {
        if ((e.target as HTMLElement).tagName === "INPUT") return;
        const mod = e.ctrlKey || e.metaKey;
        if (e.key === "Enter" && mod) onNewChat();
        else if (e.key === "Enter") onOpen();
        else if (e.key === "F2") onRename();
        else if (mod && e.altKey && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
          e.preventDefault();
          onMove(e.key === "ArrowUp" ? -1 : 1);
        } else if (mod && e.key.toLowerCase() === "a") {
          e.preventDefault();
          onSelectAll();
        } else if (!mod && e.key.toLowerCase() === "p") useRecents.getState().togglePin(w.id);
        else if (!mod && e.key.toLowerCase() === "o" && w.cwd) void commands.fsOpen(w.cwd).catch(() => undefined);
        else if (!mod && e.key.toLowerCase() === "r" && git?.isRepo && git.changed) emitPageEvent("open-changes", { cwd: w.cwd });
        else if (e.key === "ArrowDown" || e.key === "ArrowUp" || e.key === "Home" || e.key === "End") {
          e.preventDefault();
          const rows = [...document.querySelectorAll<HTMLElement>(".home-row")];
          const i = rows.indexOf(row.current!);
          if (e.key === "Home") rows[0]?.focus();
          else if (e.key === "End") rows[rows.length - 1]?.focus();
          else if (e.key === "ArrowUp" && i === 0) document.querySelector<HTMLElement>(".home-start")?.focus();
          else rows[i + (e.key === "ArrowDown" ? 1 : -1)]?.focus();
        } else openMenuFromKey(e, menu(), row.current!, w.name);
      }}
    >
      <span className="home-mono" style={{ background: w.color }}>
        {monogram(w.name)}
        <span className="state-dot" />
      </span>
      <div className="home-row-main">
        {renaming ? (
          <input
            className="quiet-textfield"
            defaultValue={w.name}
            maxLength={48}
            onBlur={(e) => void commit(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") (e.target as HTMLInputElement).blur();
              if (e.key === "Escape") onRenamed();
            }}
          />
        ) : (
          <span className="home-row-name" data-testid="home-row-name">
            {w.name}
            {w.syncShared && (
              <span className="quiet-cloud" data-tip={platformText("Syncs to your other Macs")}>
                {" "}☁
              </span>
            )}
          </span>
        )}
        <span className="home-row-meta">
          {missing && (
            <span className="home-missing" data-tip={platformText("Its folder isn't on this Mac — choose where it is here, or remove it from this Mac")}>
              {platformText("Not on this Mac")}
            </span>
          )}
          {w.group && <span className="home-row-group">{w.group}</span>}
          <span className="home-row-path" data-testid="home-row-path">
            {path}
          </span>
          {git?.isRepo && (
            <span className="home-row-git" data-testid="home-row-git">
              ⎇ {git.branch ?? "HEAD"}
              {git.changed > 0 ? ` · ${git.changed}` : ""}
            </span>
          )}
          {sessionCount > 0 && <span>{plural(sessionCount, "session open", "sessions open")}</span>}
        </span>
      </div>
      <span className="home-row-age">{ageText(lastFocus ?? null)}</span>
      <div className="home-row-actions">
        <button className="quiet-lib-btn is-soft" data-tip="New Claude chat" data-tip-kbd={keyLabel("⌘↵")} onClick={onNewChat} data-testid="home-row-chat">
          New Claude chat
        </button>
        {missing && (
          <button className="quiet-lib-btn is-soft" data-tip={platformText("Where it is on this Mac")} onClick={() => void chooseFolder(w)}>
            Choose folder…
          </button>
        )}
        {w.cwd && (
          <button className="quiet-icon-btn" aria-label={platformText("Show in Finder")} data-tip={platformText("Show in Finder")} onClick={() => void commands.fsOpen(w.cwd!).catch(() => undefined)}>
            ⎋
          </button>
        )}
        <button className={`quiet-icon-btn${pinned ? " is-on" : ""}`} aria-label={pinned ? "Unpin" : "Pin to the top"} data-tip={pinned ? "Unpin" : "Pin to the top"} onClick={() => useRecents.getState().togglePin(w.id)} data-testid="home-row-pin">
          ⌖
        </button>
      </div>
    </div>
  );
}

function setPins(ids: string[], pin: boolean) {
  const r = useRecents.getState();
  for (const id of ids) if (r.pinned.includes(id) !== pin) useRecents.getState().togglePin(id);
}

async function saveOrder(ids: string[]) {
  await useWorkspaceState.getState().reorderWorkspaces(ids);
  if (useWorkspaceState.getState().error) toast.error("Couldn't save the order", useWorkspaceState.getState().error ?? undefined);
}

async function chooseFolder(w: WorkspaceView) {
  try {
    const picked = await invoke<string | string[] | null>("plugin:dialog|open", {
      options: { directory: true, multiple: false, title: platformText(`Where is "${w.name}" on this Mac?`) },
    });
    const path = Array.isArray(picked) ? picked[0] : picked;
    if (!path) return;
    await useWorkspaceState.getState().setFolder(w.id, path);
  } catch (error) {
    toast.error(`Couldn't set the folder for "${w.name}"`, errorText(error));
  }
}

async function moveToGroup(list: WorkspaceView[], group: string | null) {
  const results = await Promise.allSettled(list.map((w) => useWorkspaceState.getState().updateWorkspace(w.id, { group })));
  const failed = results.filter((r): r is PromiseRejectedResult => r.status === "rejected");
  if (group) useGroups.getState().ensure([group]);
  if (failed.length) {
    toast.error(failed.length === 1 ? "Couldn't change the group of a workspace" : `Couldn't change the group of ${failed.length} workspaces`, errorText(failed[0].reason));
  }
}

async function duplicate(w: WorkspaceView, rename: (id: string) => void) {
  try {
    const copy = await useWorkspaceState.getState().duplicateWorkspace(w.id);
    rename(copy.id);
    toast.success(`Duplicated as “${copy.name}”`, "Same folder and settings. Its Claude signs in on its own.");
  } catch (error) {
    toast.error("Couldn't duplicate the workspace", errorText(error));
  }
}

export async function setArchived(list: WorkspaceView[], archived: boolean): Promise<void> {
  const changing = list.filter((w) => !!w.archived !== archived);
  for (const w of changing) {
    try {
      await useWorkspaceState.getState().updateWorkspace(w.id, { archived });
    } catch (error) {
      toast.error(archived ? "Couldn't archive it" : "Couldn't bring it back", errorText(error));
      return;
    }
  }
  if (changing.length === 0) return;
  if (archived) {
    for (const w of changing) useOpenTabs.getState().close(w.id);
    toast.push({
      kind: "info",
      duration: 6000,
      title: changing.length === 1 ? `Archived “${changing[0].name}”` : `Archived ${changing.length} workspaces`,
      body: changing.length === 1 ? "It waits under Archived, at the end of Home." : "They wait under Archived, at the end of Home.",
      action: { label: "Undo", run: () => void setArchived(changing.map((w) => ({ ...w, archived: true })), false) },
    });
  } else {
    toast.success(changing.length === 1 ? `“${changing[0].name}” is back` : `${changing.length} workspaces are back`);
  }
}
