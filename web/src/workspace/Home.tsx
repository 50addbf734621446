// Home: a greeting, the start box, and the list of workspaces with pins, groups and sorting.
import { useEffect, useMemo, useRef, useState } from "react";
import { useWorkspaceState } from "../state/workspaceState";
import { openChat } from "../stage/actions";
import { worktreeChatEntry } from "../chat/views/agentPicker";
import { deleteMany, deleteOne, removeMissing, removeMissingLabel } from "./deleteFlow";
import { emitPageEvent } from "../lib/events";
import { useRecents } from "../state/recents";
import { useGroups } from "./groups";
import { ageText, groupColor, groupsInUse, monogram, plural, sortWorkspaces, type SortMode } from "../state/workspaceHelpers";
import { useAccount } from "../account/accountStore";
import { readRaw, writeRaw } from "../lib/storage";
import { keyLabel, platformText, shortcutLabel } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { commands, type WorkspaceView } from "../ipc/commands";
import { chooseWorkspaceFolder, syncMenuEntry } from "../sync/workspaceShare";
import { errorText } from "../ipc/errors";
import { openMenuAt, openMenuFromKey, openMenuUnder } from "../common/Menu";
import { chatActivityLines, liveEntries, mergeCustomOrder, openTasksText, rangeBetween, summaryLine, visibleChips } from "./homeLogic";
import { openTasks } from "../tasks/titleLinks";
import { loadBoard, useTasks } from "../tasks/tasksStore";
import { LiveAgents } from "./LiveAgents";
import { useDisplayStates } from "../sessions/sessionDisplay";
import { STATE_LABELS, foldStates, type DisplayState } from "../state/displayState";
import { useAttention } from "../terminal/watchers";
import { chatOf, useChatStore } from "../chat/store";
import { askLabel } from "../chat/notices";
import { sendMessage } from "../chat/channel";
import { changesText, ensureGitSummary, useGitSummaries } from "../state/gitSummary";
import type { MenuEntry } from "../common/menuModel";
import { toast } from "../common/toasts";
import { GroupSheet } from "./GroupSheet";
import { useOpenTabs } from "../state/shellStores";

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

/** The row drawn for a workspace, if any. */
const drawnRowOf = (id: string | undefined): HTMLElement | undefined =>
  [...document.querySelectorAll<HTMLElement>(".home-row")].find((r) => r.dataset.workspaceId === id);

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
  const states = useDisplayStates(sessions.map((s) => s.id));
  const chats = useChatStore((s) => s.chats);
  const gitByFolder = useGitSummaries((s) => s.byFolder);
  const attentionTails = useAttention((s) => s.tails);
  const agents = sessions.filter((s) => s.kind !== "ssh");
  const live = liveEntries(agents.map((s) => ({ id: s.id, session: s, state: states[s.id] ?? "idle" })));
  const wsState = (id: string): DisplayState => foldStates(sessions.filter((s) => s.workspaceId === id).map((s) => states[s.id] ?? "idle"));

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

  // A workspace that stops working may have changed its folder: its git status is read again.
  const wasWorking = useRef<Record<string, boolean>>({});
  const workingKey = workspaces.map((w) => `${w.id}:${wsState(w.id) === "working" ? 1 : 0}`).join(",");
  useEffect(() => {
    for (const w of workspaces) {
      const now = wsState(w.id) === "working";
      if (wasWorking.current[w.id] && !now && w.cwd) void ensureGitSummary(w.cwd, 0);
      wasWorking.current[w.id] = now;
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [workingKey]);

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
    "-",
    { label: "New group…", testId: "menu-new-group", run: () => setGroupSheet({ editing: null, initial: list.map((w) => w.id) }) },
  ];
  // The selection bar names a new group in place: the sheet would ask again which workspaces.
  const barGroupMenu = (list: WorkspaceView[]): MenuEntry[] => [
    ...groupSubmenu(list).slice(0, -1),
    { label: "New group…", testId: "menu-new-group-field", field: { maxLength: 32, submit: (name) => void moveToGroup(list, name) } },
  ];
  const changesOf = (w: WorkspaceView) => {
    const g = w.cwd ? gitByFolder[w.cwd]?.summary : null;
    return g?.isRepo ? g.changed : 0;
  };
  const reviewLabel = (n: number) => `Review ${n} ${n === 1 ? "change" : "changes"}`;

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
        { label: `Delete ${list.length} workspaces…`, kbd: "⌘⌫", run: deleteSelected },
      ];
    }
    return [
      { label: "Open", kbd: "↵", run: () => onOpen(w.id) },
      { label: "New Claude chat", kbd: "⌘↵", testId: "menu-new-chat", run: () => newChatIn(w.id) },
      worktreeChatEntry(w.id, () => onOpen(w.id)),
      { label: "Tasks", run: () => emitPageEvent("open-tasks", { workspaceId: w.id }) },
      changesOf(w) > 0 && { label: reviewLabel(changesOf(w)), kbd: "R", testId: "menu-review-changes", run: () => emitPageEvent("open-changes", { cwd: w.cwd }) },
      w.cwd && { label: platformText("Show in Finder"), kbd: "O", run: () => void commands.fsOpen(w.cwd!).catch(() => undefined) },
      missing.includes(w.id) && { label: "Choose folder…", run: () => void chooseWorkspaceFolder(w) },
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
        ? { label: removeMissingLabel(w), run: () => void removeMissing(w) }
        : { label: "Delete workspace…", kbd: "⌘⌫", testId: "menu-delete", run: () => void deleteOne(w) },
    ];
  };

  // The row's last-activity line: a waiting question, else the newest chat's latest line, else the session count.
  const activityOf = (w: WorkspaceView): string => {
    const list = sessions.filter((s) => s.workspaceId === w.id).sort((a, b) => b.createdAt - a.createdAt);
    const waiting = list.find((s) => states[s.id] === "waiting");
    if (waiting) {
      const ask = chats[waiting.id]?.asks[0];
      const tail = (attentionTails[waiting.id] ?? "").split("\n").map((l) => l.trim()).filter(Boolean).pop();
      return `Waiting — ${ask ? askLabel(ask) : tail || "needs your input"}`;
    }
    for (const s of list) {
      const line = chats[s.id] ? chatActivityLines(chatOf(s.id), 1)[0] : null;
      if (line) return line;
    }
    return list.length ? plural(list.length, "session open", "sessions open") : "";
  };

  // Shift+↑/↓: the selection grows to the neighbouring row, which takes the focus.
  const extendSelection = (id: string, d: number) => {
    const i = rowOrder.indexOf(id);
    const next = rowOrder[i + d];
    if (i < 0 || !next) return;
    setSelecting(true);
    setSelected((cur) => [...new Set([...cur, id, next])]);
    lastClicked.current = next;
    drawnRowOf(next)?.focus();
  };

  const deleteSelected = () => void deleteMany(byId(selected)).then((n) => n && setSelected([]));
  // The deleted row had the focus: its neighbour takes it, or the keys typed next would go nowhere.
  const focusAfterDeleting = (id: string) => {
    const i = rowOrder.indexOf(id);
    const next = rowOrder[i + 1] ?? rowOrder[i - 1];
    (drawnRowOf(next) ?? document.querySelector<HTMLElement>(".home-start"))?.focus();
  };
  const deleteFrom = (w: WorkspaceView) => {
    if (selected.length > 1 && selected.includes(w.id)) deleteSelected();
    else if (missing.includes(w.id)) void removeMissing(w);
    else void deleteOne(w).then((gone) => gone && focusAfterDeleting(w.id));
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

  // The box's own line: a new chat in the target workspace, with the text as its first message.
  const startTask = () => {
    if (!target) return onNew();
    if (!text.trim()) return onOpen(target.id);
    const task = text.trim();
    setText("");
    setSuggestion(-1);
    onOpen(target.id);
    const chat = openChat(target.id);
    useWorkspaceState.getState().focusSession(chat.id);
    void sendMessage(chat.id, task);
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
    startTask();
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
      <p className="home-sub" data-testid="home-summary">
        {summaryLine(agents.map((s) => states[s.id] ?? "idle"))}
      </p>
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
          onBlur={() => setStartFocused(false)}
          onKeyDown={onStartKey}
          data-testid="home-start"
        />
        {target && (
          <button className="home-start-target" onClick={(e) => openMenuUnder(e.currentTarget, targetMenu(), false, "Start the task in")} data-testid="home-start-target">
            {target.name} ▾
          </button>
        )}
        {startFocused && text.trim() && (
          <ul className="home-suggestions" role="listbox" data-testid="home-suggestions">
            {target && (
              <li role="option" aria-selected={suggestion < 0} className={suggestion < 0 ? "is-selected" : ""} onMouseDown={(e) => (e.preventDefault(), startTask())} data-testid="home-start-task">
                Start “{text.trim()}”<span className="home-row-group"> in {target.name}</span>
              </li>
            )}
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
      <LiveAgents cards={live} />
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
              <button className="quiet-link" onClick={(e) => openMenuUnder(e.currentTarget, barGroupMenu(byId(selected)), false, "Move to group")}>
                Group
              </button>
              <button className="quiet-link is-danger" onClick={deleteSelected} data-testid="home-selection-delete">
                Delete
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
                state={wsState(w.id)}
                activity={activityOf(w)}
                changes={changesOf(w)}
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
                onExtend={(d) => extendSelection(w.id, d)}
                onDelete={() => deleteFrom(w)}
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
  state: DisplayState;
  activity: string;
  changes: number;
  lastFocus?: number;
  renaming: boolean;
  onRenamed: () => void;
  onClick: (e: React.MouseEvent) => void;
  onOpen: () => void;
  onNewChat: () => void;
  onRename: () => void;
  onMove: (d: number) => void;
  onSelectAll: () => void;
  onExtend: (d: number) => void;
  onDelete: () => void;
  onPointerDown: (e: React.PointerEvent) => void;
  menu: () => MenuEntry[];
}

function HomeRow({ w, pinned, missing, selected, dragging, state, activity, changes, lastFocus, renaming, onRenamed, onClick, onOpen, onNewChat, onRename, onMove, onSelectAll, onExtend, onDelete, onPointerDown, menu }: RowProps) {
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
  const root = w.cwd?.trim() || null;
  const tasks = openTasksText(openTasks(useTasks((s) => (root ? s.boards[root]?.board : undefined))));
  useEffect(() => {
    if (root && !missing && !useTasks.getState().boards[root]) void loadBoard(root);
  }, [root, missing]);
  return (
    <div
      ref={row}
      className={`home-row is-${state}${selected ? " is-selected" : ""}${dragging ? " is-dragging" : ""}`}
      role="button"
      tabIndex={0}
      aria-pressed={selected || undefined}
      data-testid="home-row"
      data-workspace-id={w.id}
      data-state={state}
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
        } else if (e.shiftKey && !mod && (e.key === "ArrowUp" || e.key === "ArrowDown")) {
          e.preventDefault();
          onExtend(e.key === "ArrowUp" ? -1 : 1);
        } else if ((e.key === "Delete" && !e.shiftKey) || (mod && e.key === "Backspace")) {
          e.preventDefault();
          onDelete();
        } else if (!mod && !e.altKey && e.key.toLowerCase() === "s") emitPageEvent("workspace-settings", { id: w.id });
        else if (!mod && e.key.toLowerCase() === "p") useRecents.getState().togglePin(w.id);
        else if (!mod && e.key.toLowerCase() === "o" && w.cwd) void commands.fsOpen(w.cwd).catch(() => undefined);
        else if (!mod && e.key.toLowerCase() === "r" && changes > 0) emitPageEvent("open-changes", { cwd: w.cwd });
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
          {state !== "idle" && (
            <span className={`home-row-state is-${state}`} data-testid="home-row-state">
              {STATE_LABELS[state]}
            </span>
          )}
          <span className="home-row-path" data-testid="home-row-path">
            {path}
          </span>
          {git?.isRepo && (
            <span className="home-row-git" data-testid="home-row-git">
              ⎇ {git.branch ?? "HEAD"}
              {git.changed > 0 && (
                <>
                  {" · "}
                  <button className="home-row-link" data-tip="Review them" onClick={() => emitPageEvent("open-changes", { cwd: w.cwd })} data-testid="home-row-changes">
                    {changesText(git.changed)}
                  </button>
                </>
              )}
            </span>
          )}
          {tasks && (
            <button className="home-row-link" data-tip="Open the task board" onClick={() => emitPageEvent("open-tasks", { workspaceId: w.id })} data-testid="home-row-open-tasks">
              {tasks}
            </button>
          )}
        </span>
        {activity && (
          <span className="home-row-activity" data-testid="home-row-activity">
            {activity}
          </span>
        )}
      </div>
      <span className="home-row-age">{state === "waiting" ? "now" : ageText(lastFocus ?? null)}</span>
      <div className="home-row-actions">
        <button className="quiet-lib-btn is-soft" data-tip="New Claude chat" data-tip-kbd={keyLabel("⌘↵")} onClick={onNewChat} data-testid="home-row-chat">
          New Claude chat
        </button>
        {missing && (
          <>
            <button className="quiet-lib-btn is-soft" data-tip={platformText("Where it is on this Mac")} onClick={() => void chooseWorkspaceFolder(w)}>
              Choose folder…
            </button>
            <button className="quiet-lib-btn is-soft" onClick={() => void removeMissing(w)} data-testid="home-row-remove">
              {removeMissingLabel(w)}
            </button>
          </>
        )}
        <button className="quiet-lib-btn is-soft" onClick={() => emitPageEvent("open-tasks", { workspaceId: w.id })} data-testid="home-row-tasks">
          Tasks
        </button>
        {changes > 0 && (
          <button className="quiet-lib-btn is-soft" onClick={() => emitPageEvent("open-changes", { cwd: w.cwd })} data-testid="home-row-review">
            Review {changesText(changes)}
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
        <button className="quiet-icon-btn" aria-label="Workspace settings" data-tip="Workspace settings" data-tip-kbd="S" onClick={() => emitPageEvent("workspace-settings", { id: w.id })} data-testid="home-row-settings">
          ⚙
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
