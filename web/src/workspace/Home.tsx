// Home: a greeting, the start box, and the list of workspaces with pins, groups and sorting.
import { useEffect, useMemo, useRef, useState } from "react";
import { useWorkspaceState } from "./workspaceState";
import { useRecents } from "./recents";
import { useGroups } from "./groups";
import { ageText, groupColor, groupsInUse, monogram, plural, sortWorkspaces, type SortMode } from "./helpers";
import { useAccount } from "../account/accountStore";
import { readRaw, writeRaw } from "../lib/storage";
import { keyLabel, platformText } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { commands, type WorkspaceView } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { openMenuAt, openMenuFromKey } from "../common/Menu";
import type { MenuEntry } from "../common/menuModel";
import { toast } from "../common/toasts";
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
  const [sort, setSortState] = useState<SortMode>(loadSort);
  const [chip, setChip] = useState<string | null>(null);
  const [showArchived, setShowArchived] = useState(false);
  const [renaming, setRenaming] = useState<string | null>(null);
  const [text, setText] = useState("");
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

  const target = recent.find((w) => w.id === focused) ?? recent[0] ?? null;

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
          New workspace <kbd>{keyLabel("⌘N")}</kbd>
        </button>
        <p className="home-hint">{keyLabel("⌘K")} finds anything, any time</p>
      </div>
    );
  }

  const rowMenu = (w: WorkspaceView): MenuEntry[] => [
    { label: "Open", kbd: "↵", run: () => onOpen(w.id) },
    w.cwd && { label: platformText("Show in Finder"), kbd: "O", run: () => void commands.fsOpen(w.cwd!).catch(() => undefined) },
    { label: pinned.includes(w.id) ? "Unpin" : "Pin to the top", kbd: "P", run: () => useRecents.getState().togglePin(w.id) },
    {
      label: "Move to group",
      submenu: [
        ...groups.map((g) => ({ label: g, checked: w.group === g, run: () => void moveToGroup([w], g) })),
        w.group ? { label: "No group", run: () => void moveToGroup([w], null) } : null,
      ],
    },
    { label: "Rename…", kbd: "F2", run: () => setRenaming(w.id) },
    { label: "Duplicate", run: () => void duplicate(w, setRenaming) },
    { label: w.archived ? "Unarchive" : "Archive", run: () => void setArchived([w], !w.archived) },
  ];

  const onStartKey = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (e.key !== "Enter") return;
    e.preventDefault();
    const t = text.trim();
    const match = t ? recent.find((w) => `${w.name} ${w.group ?? ""}`.toLowerCase().includes(t.toLowerCase())) : null;
    if (!target) return onNew();
    if (!t) return onOpen(target.id);
    if (match) {
      setText("");
      onOpen(match.id);
    }
  };

  const greetLine = "Nothing running right now — start a task, or pick up where you left off.";

  return (
    <div className="home" data-testid="home">
      <h1 data-testid="home-title">
        {greeting(new Date())}
        {firstName ? `, ${firstName}` : ""}
      </h1>
      <p className="home-sub">{greetLine}</p>
      <input
        className="home-start quiet-textfield"
        placeholder="Start a task or open a workspace…"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onStartKey}
        data-testid="home-start"
      />
      <div className="home-bar">
        <div className="home-chips" role="toolbar">
          <button className={`home-chip${!chip ? " is-on" : ""}`} onClick={() => setChip(null)}>
            All
          </button>
          {groups.slice(0, 6).map((g) => (
            <button key={g} className={`home-chip${chip === g ? " is-on" : ""}`} onClick={() => setChip(g)}>
              <span className="swatch" style={{ background: groupColor(g, groupEntries.find((e) => e.name === g)?.color) }} />
              {g}
            </button>
          ))}
        </div>
        <select className="quiet-select" value={sort} aria-label="Sort" onChange={(e) => setSort(e.target.value as SortMode)} data-testid="home-sort">
          {SORTS.map((s) => (
            <option key={s.id} value={s.id}>
              {s.label}
            </option>
          ))}
        </select>
        <button className="quiet-lib-btn is-accent" onClick={() => onNew(chip ?? undefined)} data-testid="home-new-workspace">
          New workspace <kbd>{keyLabel("⌘N")}</kbd>
        </button>
      </div>
      {chip && sorted.length === 0 && (
        <p className="home-empty">
          Nothing in {chip} <button className="quiet-link" onClick={() => setChip(null)}>Show all workspaces</button>
        </p>
      )}
      {!chip && active.length === 0 && workspaces.length > 0 && <p className="home-empty">Every workspace is archived</p>}
      <div className="home-list" data-testid="home-list">
        {sections.map((sec) => (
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
                sessionCount={sessions.filter((s) => s.workspaceId === w.id).length}
                lastFocus={lastFocusedAt[w.id]}
                renaming={renaming === w.id}
                onRenamed={() => setRenaming(null)}
                onOpen={() => onOpen(w.id)}
                menu={() => rowMenu(w)}
                onRename={() => setRenaming(w.id)}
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
    </div>
  );
}

interface RowProps {
  w: WorkspaceView;
  pinned: boolean;
  missing: boolean;
  sessionCount: number;
  lastFocus?: number;
  renaming: boolean;
  onRenamed: () => void;
  onOpen: () => void;
  onRename: () => void;
  menu: () => MenuEntry[];
}

function HomeRow({ w, pinned, missing, sessionCount, lastFocus, renaming, onRenamed, onOpen, onRename, menu }: RowProps) {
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
  return (
    <div
      ref={row}
      className="home-row is-idle"
      role="button"
      tabIndex={0}
      data-testid="home-row"
      data-workspace-id={w.id}
      onClick={(e) => !(e.target as HTMLElement).closest("button, input") && onOpen()}
      onContextMenu={(e) => openMenuAt(e, menu(), row.current, w.name)}
      onKeyDown={(e) => {
        if ((e.target as HTMLElement).tagName === "INPUT") return;
        if (e.key === "Enter") onOpen();
        else if (e.key === "F2") onRename();
        else if (e.key.toLowerCase() === "p" && !e.ctrlKey && !e.metaKey) useRecents.getState().togglePin(w.id);
        else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
          e.preventDefault();
          const rows = [...document.querySelectorAll<HTMLElement>(".home-row")];
          rows[rows.indexOf(row.current!) + (e.key === "ArrowDown" ? 1 : -1)]?.focus();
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
          {sessionCount > 0 && <span>{plural(sessionCount, "session open", "sessions open")}</span>}
        </span>
      </div>
      <span className="home-row-age">{ageText(lastFocus ?? null)}</span>
      <div className="home-row-actions">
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
