// The task board: a full-window dialog with four status columns of cards, a filter bar, the page of
// a task or of a new task in front of the columns, picking and dragging cards, and the buttons
// that decide where the board travels.
import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { request as confirm } from "../common/confirm";
import { focusIsLost, useFocusTrap } from "../common/focusTrap";
import { openMenuAt, openMenuFromKey, closeMenu } from "../common/Menu";
import type { MenuEntry } from "../common/menuModel";
import { useModal } from "../common/modal";
import { Popover } from "../common/Popover";
import { Segmented } from "../common/controls";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { errorText } from "../ipc/errors";
import { emitPageEvent, onPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { useWorkspaceGitSummaries } from "../state/gitSummary";
import { lowerFirst } from "../state/worktreeReason";
import { useAccount } from "../account/accountStore";
import { refreshIfStale } from "../usage/limitsStore";
import { boardAgent, scheduleKeys } from "./agentSeam";
import { useBoardRuns } from "./boardRuns";
import {
  addTask,
  agoText,
  editTask,
  insertTask,
  KIND_LABEL,
  KINDS,
  PRIORITIES,
  PRIORITY_LABEL,
  removeTask,
  STATUS_LABEL,
  STATUSES,
  type Board,
  type BoardChange,
  type NewTaskFields,
  type Status,
  type Task,
  type TaskPatch,
} from "./model";
import { useParallelRuns } from "./parallelRuns";
import { isActive, isGoing, parallelCardState, serialCardState } from "./runModel";
import { BoardRunSheet, BoardRunStrip, ParallelRunStrip } from "./RunViews";
import { WaitingStartStrip } from "./LimitStarts";
import { NewTaskPage, TaskPage } from "./TaskPages";
import { BoardSyncButton, GitShareButton } from "./SharingButtons";
import { BoardInvitesBanner, TeamShareButton } from "./TeamBoards";
import { BoardFolderNotice, useNeedsFolder } from "./BoardFolderNotice";
import { boardRootOf, changeBoard, loadBoard, teamBoardOf, useBoard, useTasks } from "./tasksStore";
import { startTaskInWorktree, startTaskWork, goToChat } from "./taskWork";
import { myDisplayName } from "./people";
import { boardColumns, deleteListText, dragStarted, neighbourStatus, pageOrder, pickRange, stepSelection, visibleOrder, type Column } from "./viewModel";
import { commandKey } from "../lib/keymap";
import "./tasks.css";

type Page = null | { view: string } | { new: Status };

const KIND_ICON: Record<string, string> = { bug: "🐞", feature: "✦", task: "▢" };
const STATUS_ICON: Record<Status, string> = { todo: "○", in_progress: "◐", blocked: "⊘", done: "●" };
const EMPTY_TEXT: Record<Status, string> = { todo: "Nothing to do", in_progress: "Nothing being worked on", blocked: "Nothing stuck", done: "Nothing finished yet" };
const TICK_MS = 30_000;

const nowIso = () => new Date().toISOString();
const isTextField = (el: Element | null) => !!el && (el.tagName === "TEXTAREA" || el.tagName === "INPUT" || el.tagName === "SELECT" || (el as HTMLElement).isContentEditable);
const nextFrame = (f: () => void) => requestAnimationFrame(() => f());

export function TaskBoardView({ initial, onClose }: { initial: { workspaceId: string; task?: number; run?: boolean }; onClose: () => void }) {
  const [workspaceId, setWorkspaceId] = useState(initial.workspaceId);
  const [page, setPage] = useState<Page>(null);
  const [kind, setKind] = useState("all");
  const [text, setText] = useState("");
  const [showOlder, setShowOlder] = useState(false);
  const [selected, setSelected] = useState<string | null>(null);
  const [picked, setPicked] = useState<string[]>([]);
  const [anchor, setAnchor] = useState<string | null>(null);
  const [wsMenu, setWsMenu] = useState(false);
  const [runSheet, setRunSheet] = useState(!!initial.run);
  const [drag, setDrag] = useState<{ id: string; col: Status | null } | null>(null);
  const [now, setNow] = useState(Date.now());
  const [pendingNum, setPendingNum] = useState<number | null>(initial.task ?? null);

  const box = useRef<HTMLDivElement>(null);
  const filterRef = useRef<HTMLInputElement>(null);
  const wsButton = useRef<HTMLButtonElement>(null);

  const workspace = useWorkspaceState((s) => s.workspaces.find((w) => w.id === workspaceId));
  const workspaces = useWorkspaceState((s) => s.workspaces);
  // The worktree entries' reason comes from the folder's git summary; the board redraws when it comes.
  useWorkspaceGitSummaries(workspace?.cwd);
  const root = boardRootOf(workspaceId);
  const needsFolder = useNeedsFolder(workspaceId);
  const { board, loading, error } = useBoard(root);
  const touched = useTasks((s) => s.touched);
  const sharing = useTasks((s) => (root ? s.sharing[root] : undefined));
  const serial = useBoardRuns((s) => s.runs[workspaceId]);
  const parallel = useParallelRuns((s) => s.runs[workspaceId]);
  const signedIn = useAccount((s) => !!s.user);
  const me = teamBoardOf(workspace) ? myDisplayName() : sharing?.me ?? "";
  const runBusy = isActive(serial) || isGoing(parallel);

  useModal();
  useFocusTrap(box);
  useEffect(() => {
    if (!box.current?.contains(document.activeElement)) nextFrame(() => box.current?.focus());
    const t = setInterval(() => setNow(Date.now()), TICK_MS);
    return () => clearInterval(t);
  }, []);
  useEffect(() => void refreshIfStale(workspaceId, false), [workspaceId]);
  // A task's page replaces the card or form that had the focus, which leaves it on the body: the
  // board takes it, so that Tab starts inside it and the page's keys have a focused place.
  useEffect(() => {
    if (focusIsLost()) box.current?.focus({ preventScroll: true });
  }, [page]);

  // A task asked for at opening opens once the board is there.
  useEffect(() => {
    if (pendingNum == null || !board) return;
    setPendingNum(null);
    const t = board.tasks.find((x) => x.num === pendingNum);
    if (t) {
      setSelected(t.id);
      setPage({ view: t.id });
    }
  }, [pendingNum, board]);

  const close = useCallback(() => {
    closeMenu();
    onClose();
  }, [onClose]);
  useEffect(() => onPageEvent("close-tasks", close), [close]);

  const cols = useMemo(() => boardColumns(board, { kind, text, showOlder }), [board, kind, text, showOlder]);
  const visible = useMemo(() => visibleOrder(cols), [cols]);
  const order = useMemo(() => pageOrder(cols), [cols]);
  const shownPicked = picked.filter((id) => visible.some((t) => t.id === id));

  // ---- operations -----------------------------------------------------------------------------

  const saveBoard = useCallback(
    async <R,>(change: (b: Board) => BoardChange<R>): Promise<R> => {
      if (!root) throw new Error("no board");
      try {
        return await changeBoard(root, change, "you");
      } catch (e) {
        toast.error("Couldn't save the board", errorText(e));
        throw e;
      }
    },
    [root],
  );

  const patchTask = useCallback(
    (id: string, patch: TaskPatch) =>
      saveBoard((b) => {
        const r = editTask(b, id, patch, "you", nowIso());
        return { board: r.board, result: r.task };
      }).catch(() => null),
    [saveBoard],
  );

  const moveTask = (id: string, status: Status) => {
    const t = board?.tasks.find((x) => x.id === id);
    if (t && t.status !== status) void patchTask(id, { status });
  };

  const patchTasks = (ids: string[], patch: TaskPatch) =>
    saveBoard((b) => {
      let next = b;
      for (const id of ids) {
        const t = next.tasks.find((x) => x.id === id);
        if (!t || (patch.status && t.status === patch.status) || (patch.priority && t.priority === patch.priority)) continue;
        next = editTask(next, id, patch, "you", nowIso()).board;
      }
      return { board: next, result: null };
    }).catch(() => undefined);

  const backToBoard = () => {
    const open = page && "view" in page ? page.view : selected;
    setPage(null);
    nextFrame(() => (box.current?.querySelector<HTMLElement>(`[data-task-id="${open}"]`) ?? box.current)?.focus());
  };

  const deleteTask = async (task: Task) => {
    const ok = await confirm({ title: `Delete #${task.num}?`, message: `“${task.title}” and its history go — Done keeps finished work on the board.`, confirmLabel: "Delete task", danger: true });
    if (!ok) return;
    try {
      const removed = await saveBoard((b) => {
        const r = removeTask(b, task.id);
        return { board: r.board, result: r.task };
      });
      setPage(null);
      setSelected(null);
      toast.push({ kind: "info", title: `Deleted #${removed.num}`, body: removed.title, duration: 6_000, action: { label: "Undo", run: () => void saveBoard((b) => ({ board: insertTask(b, removed), result: null })).catch(() => undefined) } });
    } catch {
      // shown by saveBoard
    }
  };

  const deleteTasks = async (tasks: Task[]) => {
    if (!tasks.length) return;
    if (tasks.length === 1) return deleteTask(tasks[0]);
    const n = tasks.length;
    const ok = await confirm({ title: `Delete ${n} tasks?`, message: `${deleteListText(tasks)} go, with their history — Done keeps finished work on the board.`, confirmLabel: `Delete ${n} tasks`, danger: true });
    if (!ok) return;
    try {
      const removed = await saveBoard((b) => {
        let next = b;
        const gone: Task[] = [];
        for (const t of tasks) {
          if (!next.tasks.some((x) => x.id === t.id)) continue;
          const r = removeTask(next, t.id);
          next = r.board;
          gone.push(r.task);
        }
        return { board: next, result: gone };
      });
      if (!removed.length) return;
      setPicked([]);
      setSelected(null);
      toast.push({
        kind: "info",
        title: `Deleted ${removed.length} tasks`,
        body: removed.map((t) => `#${t.num}`).join(", "),
        duration: 8_000,
        action: { label: "Undo", run: () => void saveBoard((b) => ({ board: removed.reduce(insertTask, b), result: null })).catch(() => undefined) },
      });
    } catch {
      // shown by saveBoard
    }
  };

  const createTask = async (fields: NewTaskFields, askClaude: boolean) => {
    try {
      const task = await saveBoard((b) => {
        const r = addTask(b, fields, "you", nowIso());
        return { board: r.board, result: r.task, touched: [r.task.id] };
      });
      setSelected(task.id);
      setPage({ view: task.id });
      if (askClaude) void startTaskWork(workspaceId, task);
    } catch {
      // shown by saveBoard
    }
  };

  const switchWorkspace = (id: string) => {
    setWsMenu(false);
    setWorkspaceId(id);
    setPage(null);
    setSelected(null);
    setPicked([]);
    setText("");
  };

  // ---- cards: clicks, drags and menus ---------------------------------------------------------

  const dragState = useRef<{ id: string; x: number; y: number; started: boolean; swallow: boolean } | null>(null);

  const clickCard = (e: React.MouseEvent, t: Task) => {
    if (dragState.current?.swallow) {
      dragState.current = null;
      return;
    }
    if (e.shiftKey && anchor) {
      const range = pickRange(visible, anchor, t.id);
      if (range) {
        setPicked(range);
        setSelected(t.id);
        return;
      }
    }
    if (e.metaKey || e.ctrlKey || e.shiftKey || picked.length) {
      setPicked((p) => (p.includes(t.id) ? p.filter((x) => x !== t.id) : [...p, t.id]));
      setAnchor(t.id);
      setSelected(t.id);
      return;
    }
    setSelected(t.id);
    setPage({ view: t.id });
  };

  const columnAt = (x: number, y: number): Status | null => {
    const el = document.elementFromPoint(x, y)?.closest<HTMLElement>("[data-col]");
    return (el?.dataset.col as Status | undefined) ?? null;
  };

  const onPointerDown = (e: React.PointerEvent, t: Task) => {
    if (e.button !== 0) return;
    dragState.current = { id: t.id, x: e.clientX, y: e.clientY, started: false, swallow: false };
    const move = (ev: PointerEvent) => {
      const d = dragState.current;
      if (!d) return;
      if (!d.started && !dragStarted(ev.clientX - d.x, ev.clientY - d.y)) return;
      d.started = true;
      setDrag({ id: d.id, col: columnAt(ev.clientX, ev.clientY) });
    };
    const end = (ev: PointerEvent) => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", end);
      window.removeEventListener("pointercancel", end);
      const d = dragState.current;
      setDrag(null);
      if (!d?.started) {
        dragState.current = null;
        return;
      }
      d.swallow = true;
      setTimeout(() => {
        if (dragState.current === d) dragState.current = null;
      }, 0);
      if (ev.type === "pointercancel") return;
      const col = columnAt(ev.clientX, ev.clientY);
      if (!col) return;
      if (picked.length > 1 && picked.includes(d.id)) void patchTasks(picked, { status: col });
      else moveTask(d.id, col);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", end);
    window.addEventListener("pointercancel", end);
  };

  const statusEntries = (cur: (s: Status) => boolean, run: (s: Status) => void, keys?: Status) =>
    STATUSES.map((s) => ({ label: STATUS_LABEL[s], checked: cur(s), run: () => run(s), kbd: keys && neighbourStatus(keys, -1) === s ? "[" : keys && neighbourStatus(keys, 1) === s ? "]" : undefined }));
  const priorityEntries = (cur: (p: string) => boolean, run: (p: string) => void) => PRIORITIES.map((p) => ({ label: PRIORITY_LABEL[p], checked: cur(p), run: () => run(p) }));

  const cardMenu = (t: Task): { entries: MenuEntry[]; label: string } => {
    const pickedShown = visible.filter((x) => shownPicked.includes(x.id));
    if (pickedShown.length > 1 && shownPicked.includes(t.id)) {
      const ids = pickedShown.map((x) => x.id);
      return {
        label: `${pickedShown.length} tasks`,
        entries: [
          { label: "Move to", submenu: statusEntries((s) => pickedShown.every((x) => x.status === s), (s) => void patchTasks(ids, { status: s })) },
          { label: "Priority", submenu: priorityEntries((p) => pickedShown.every((x) => x.priority === p), (p) => void patchTasks(ids, { priority: p })) },
          { label: "Deselect all", kbd: "esc", run: () => setPicked([]) },
          "-",
          { label: `Delete ${pickedShown.length} tasks…`, kbd: "⌘⌫", danger: true, run: () => void deleteTasks(pickedShown) },
        ],
      };
    }
    const reason = boardAgent().worktreeReason(workspaceId);
    return {
      label: `#${t.num} ${t.title}`,
      entries: [
        { label: "Open", kbd: "↵", run: () => (setSelected(t.id), setPage({ view: t.id })) },
        { label: "Move to", submenu: statusEntries((s) => t.status === s, (s) => moveTask(t.id, s), t.status) },
        { label: "Priority", submenu: priorityEntries((p) => t.priority === p, (p) => void patchTask(t.id, { priority: p })) },
        "-",
        { label: "Work on this with Claude", disabled: t.status === "done", run: () => void startTaskWork(workspaceId, t) },
        { label: reason ? `Work on it in its own worktree — ${lowerFirst(reason)}` : "Work on it in its own worktree", disabled: !!reason || t.status === "done", run: () => void startTaskInWorktree(workspaceId, t) },
        {
          label: `Copy “#${t.num} ${t.title}”`,
          run: () => void writeClipboard(`#${t.num} ${t.title}`).then(() => toast.success(`Copied #${t.num}`, t.title)),
        },
        { label: "Select", kbd: "⌘-click", run: () => (setPicked([t.id]), setAnchor(t.id)) },
        { label: "Delete…", kbd: "⌘⌫", danger: true, run: () => void deleteTask(t) },
      ],
    };
  };

  // ---- keys -----------------------------------------------------------------------------------

  const viewed = page && "view" in page ? board?.tasks.find((t) => t.id === page.view) ?? null : null;
  const keyState = { page, viewed, order, cols, selected, picked: shownPicked, visible, wsMenu, runSheet, text, board, moveTask, deleteTask, deleteTasks, backToBoard, close };
  const keys = useRef(keyState);
  keys.current = keyState;
  const [bulkPop, setBulkPop] = useState<null | "move" | "priority">(null);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      const k = keys.current;
      if (k.runSheet || document.querySelector(".confirm-overlay, .quiet-menu")) return;
      const target = e.target as HTMLElement | null;
      const inField = isTextField(document.activeElement);
      const handled = () => {
        e.preventDefault();
        e.stopPropagation();
      };
      if (k.wsMenu) {
        if (e.key === "Escape") (handled(), setWsMenu(false));
        return;
      }
      if (e.key === "Escape") {
        handled();
        if (bulkPopRef.current) return setBulkPop(null);
        if (k.picked.length && !inField && !k.page) return setPicked([]);
        if (document.activeElement === filterRef.current) {
          if (k.text) setText("");
          else box.current?.focus();
          return;
        }
        if (inField && (document.activeElement as HTMLInputElement).value?.trim()) return box.current?.focus();
        if (k.page) return k.backToBoard();
        return k.close();
      }
      const cmd = commandKey(e);
      if (k.page) {
        if (cmd && e.code === "BracketLeft") return (handled(), k.backToBoard());
        if (inField || e.altKey || (target && !box.current?.contains(target) && target !== document.body)) return;
        if (cmd && e.key === "Backspace" && k.viewed) return (handled(), void k.deleteTask(k.viewed));
        if (cmd) return;
        const at = k.viewed ? k.order.findIndex((t) => t.id === k.viewed!.id) : -1;
        if ((e.key === "j" || e.key === "k") && at >= 0) {
          const next = k.order[at + (e.key === "j" ? 1 : -1)];
          handled();
          if (next) (setSelected(next.id), setPage({ view: next.id }));
          return;
        }
        if ((e.key === "]" || e.key === "[") && k.viewed) {
          handled();
          const s = neighbourStatus(k.viewed.status, e.key === "]" ? 1 : -1);
          if (s) k.moveTask(k.viewed.id, s);
          return;
        }
        if (e.key === "n") return (handled(), setPage({ new: "todo" }));
        return;
      }
      if (inField || e.altKey) return;
      const onBoardSurface = !target || target === document.body || target === box.current || !!target.closest?.("[data-task-id]");
      const inside = !!target && !!box.current?.contains(target);
      if (!onBoardSurface && !(inside && (e.key === "n" || e.key === "/"))) return;
      if (cmd && e.key === "a") return (handled(), setPicked(k.visible.map((t) => t.id)));
      if (cmd && e.key !== "f" && e.key !== "Backspace") return;
      const select = (id: string | null) => {
        if (!id) return;
        setSelected(id);
        nextFrame(() => box.current?.querySelector<HTMLElement>(`[data-task-id="${id}"]`)?.focus());
      };
      const sel = k.board?.tasks.find((t) => t.id === k.selected);
      switch (e.key) {
        case "n":
          if (cmd) return;
          return (handled(), setPage({ new: "todo" }));
        case "/":
        case "f":
          if (e.key === "f" && !cmd) break;
          return (handled(), filterRef.current?.focus());
        case "ArrowDown":
        case "j":
          return (handled(), select(stepSelection(k.cols, k.selected, "down")));
        case "ArrowUp":
        case "k":
          return (handled(), select(stepSelection(k.cols, k.selected, "up")));
        case "ArrowRight":
        case "l":
          return (handled(), select(stepSelection(k.cols, k.selected, "right")));
        case "ArrowLeft":
        case "h":
          return (handled(), select(stepSelection(k.cols, k.selected, "left")));
        case "Enter":
          if (sel) (handled(), setPage({ view: sel.id }));
          return;
        case "]":
        case "[": {
          if (!sel) return;
          handled();
          const s = neighbourStatus(sel.status, e.key === "]" ? 1 : -1);
          if (s) k.moveTask(sel.id, s);
          return;
        }
        case "Backspace":
          if (!cmd) return;
          handled();
          if (k.picked.length) void k.deleteTasks(k.visible.filter((t) => k.picked.includes(t.id)));
          else if (sel) void k.deleteTask(sel);
          return;
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const bulkPopRef = useRef(bulkPop);
  bulkPopRef.current = bulkPop;

  // ---- rendering ------------------------------------------------------------------------------

  const name = workspace?.name ?? "";
  const openCount = board?.tasks.filter((t) => t.status !== "done").length ?? 0;
  const doneCount = (board?.tasks.length ?? 0) - openCount;
  const todoEmpty = !board?.tasks.some((t) => t.status === "todo");
  const filtering = kind !== "all" || !!text.trim();
  const pagerAt = viewed ? order.findIndex((t) => t.id === viewed.id) : -1;

  const cardState = (t: Task) => serialCardState(serial, t.id) ?? parallelCardState(parallel, t.id, (c) => !!boardAgent().chat(c)?.questions);

  return (
    <div className="modal-overlay tasks-overlay">
      <div ref={box} className="tasks" role="dialog" aria-modal="true" aria-label={`Tasks — ${name}`} tabIndex={-1} data-testid="task-board" onMouseUp={(e) => e.button === 3 && page && backToBoard()}>
        <header className="tasks-bar" inert={runSheet || undefined}>
          {page ? (
            <>
              <button type="button" className="quiet-lib-btn" aria-label="Back to the board" data-tip="Back to the board" data-kbd="esc" onClick={backToBoard}>
                ← Board
              </button>
              <span className="tasks-page-title">{"new" in page ? "New task" : viewed ? `#${viewed.num} ${viewed.title}` : ""}</span>
              {pagerAt >= 0 && (
                <span className="tasks-pager">
                  <button type="button" className="quiet-icon-btn" aria-label="Previous task" data-kbd="K" disabled={pagerAt === 0} onClick={() => setPage({ view: order[pagerAt - 1].id })}>‹</button>
                  <span>{pagerAt + 1} of {order.length}</span>
                  <button type="button" className="quiet-icon-btn" aria-label="Next task" data-kbd="J" disabled={pagerAt === order.length - 1} onClick={() => setPage({ view: order[pagerAt + 1].id })}>›</button>
                </span>
              )}
            </>
          ) : (
            <>
              <button ref={wsButton} type="button" className="tasks-ws" title={`${name} — another workspace's tasks`} onClick={() => setWsMenu(true)}>
                {name}
              </button>
              <span className="tasks-dim">/</span>
              <strong>Tasks</strong>
              {!!board?.tasks.length && <span className="tasks-dim tasks-counts" data-testid="task-counts">{openCount} open · {doneCount} done</span>}
              <Segmented label="Show" value={kind} onChange={setKind} options={[{ value: "all", label: "All" }, ...KINDS.map((k) => ({ value: k, label: `${KIND_LABEL[k]}s` }))]} />
              <input
                ref={filterRef}
                className="quiet-textfield tasks-filter"
                placeholder="Filter tasks"
                aria-label="Filter tasks"
                spellCheck={false}
                value={text}
                data-kbd={text ? undefined : "/"}
                onChange={(e) => setText(e.target.value)}
              />
              <span className="tasks-spacer" />
              {!runBusy && (
                <button
                  type="button"
                  className="quiet-lib-btn"
                  aria-label="Work through the to-dos with Claude"
                  data-tip={todoEmpty ? "Nothing in To do" : "Claude takes the to-dos one at a time"}
                  disabled={todoEmpty}
                  data-testid="work-through"
                  onClick={() => setRunSheet(true)}
                >
                  Work through…
                </button>
              )}
              <button type="button" className="quiet-lib-btn is-accent" data-tip="New task" data-kbd="N" data-testid="new-task" onClick={() => setPage({ new: "todo" })}>
                New task
              </button>
            </>
          )}
          <button type="button" className="quiet-icon-btn" aria-label="Close tasks" data-tip={`Close tasks — back to ${name}`} data-kbd="esc" onClick={close}>✕</button>
        </header>
        <Popover anchor={wsButton} open={wsMenu} onClose={() => setWsMenu(false)} width={280} label="Workspaces">
          <BoardWorkspaceMenu current={workspaceId} workspaces={workspaces} onPick={switchWorkspace} />
        </Popover>

        <div className="tasks-body" inert={runSheet || undefined}>
          <BoardInvitesBanner />
          {needsFolder && workspace && !board ? (
            <BoardFolderNotice workspace={workspace} root={root} />
          ) : error && (!board || !page) ? (
            <div className="tasks-error" role="alert">
              <h3>The board can't be read</h3>
              <p>{error}</p>
              <p className="tasks-dim">{root}/.caldrow/tasks/ — fix or remove the file; nothing is overwritten until it reads.</p>
            </div>
          ) : board && !board.tasks.length && !page ? (
            <EmptyBoardIntro onNew={() => setPage({ new: "todo" })} />
          ) : board ? (
            <>
              <WaitingStartStrip scheduleKey={scheduleKeys.runStart(workspaceId)} />
              <BoardRunStrip workspaceId={workspaceId} />
              <ParallelRunStrip workspaceId={workspaceId} />
              {!!board.broken?.length && (
                <p className="tasks-broken" role="note">
                  {board.broken.length === 1 ? "A task file can't be read" : `${board.broken.length} task files can't be read`} — {board.broken.map((b) => `${b.file} (${b.error})`).join(", ")}. Fix it in the file; the rest of the board works, and the file is left alone.
                </p>
              )}
              {board.leftOut && (
                <p className="tasks-broken" role="note" data-testid="tasks-left-out">
                  {board.leftOut}.
                </p>
              )}
              {!page && (
                <div className="tasks-columns">
                  {cols.map((c) => (
                    <BoardColumn
                      key={c.status}
                      col={c}
                      filtering={filtering}
                      dragOver={drag?.col === c.status}
                      showOlder={showOlder}
                      onShowOlder={() => setShowOlder(true)}
                      onNew={() => setPage({ new: c.status })}
                    >
                      {c.shown.map((t) => (
                        <TaskCard
                          key={t.id}
                          task={t}
                          now={now}
                          selected={selected === t.id}
                          picked={shownPicked.includes(t.id)}
                          dragging={drag?.id === t.id}
                          touch={touched[t.id]}
                          state={cardState(t)}
                          onClick={(e) => clickCard(e, t)}
                          onPointerDown={(e) => onPointerDown(e, t)}
                          onMenu={(e) => {
                            const m = cardMenu(t);
                            openMenuAt(e, m.entries, e.currentTarget as HTMLElement, m.label);
                          }}
                          onKeyDown={(e) => {
                            const m = cardMenu(t);
                            openMenuFromKey(e, m.entries, e.currentTarget as HTMLElement, m.label);
                          }}
                        />
                      ))}
                    </BoardColumn>
                  ))}
                </div>
              )}
            </>
          ) : loading ? (
            <p className="tasks-dim tasks-loading">Loading…</p>
          ) : null}
        </div>

        {!page && shownPicked.length > 0 && (
          <SelectionBar
            count={shownPicked.length}
            shown={visible.length}
            pickedTasks={(board?.tasks ?? []).filter((t) => picked.includes(t.id))}
            popover={bulkPop}
            setPopover={setBulkPop}
            onAll={() => setPicked(visible.map((t) => t.id))}
            onNone={() => setPicked([])}
            onPatch={(p) => void patchTasks(picked, p)}
            onDelete={() => void deleteTasks(visible.filter((t) => shownPicked.includes(t.id)))}
          />
        )}

        {page && "new" in page && <NewTaskPage status={page.new} onCancel={backToBoard} onCreate={createTask} />}
        {viewed && (
          <TaskPage
            key={viewed.id}
            task={viewed}
            workspaceId={workspaceId}
            now={now}
            me={me}
            worktreeReason={boardAgent().worktreeReason(workspaceId)}
            onPatch={(p) => patchTask(viewed.id, p)}
            onDelete={() => void deleteTask(viewed)}
            onWork={() => void startTaskWork(workspaceId, viewed)}
            onWorktree={() => void startTaskInWorktree(workspaceId, viewed)}
            onChat={goToChat}
          />
        )}

        {runSheet && board && !runBusy && <BoardRunSheet workspaceId={workspaceId} board={board} me={me} onClose={() => setRunSheet(false)} />}

        <footer className="tasks-foot" inert={runSheet || undefined}>
          <span className="tasks-keys">
            {page ? (
              <>
                <span><kbd>esc</kbd> back to the board</span>
                {"view" in page && (
                  <>
                    <span><kbd>J</kbd><kbd>K</kbd> next / previous</span>
                    <span><kbd>[</kbd><kbd>]</kbd> change status</span>
                  </>
                )}
              </>
            ) : (
              <>
                <span><kbd>N</kbd> new</span>
                <span><kbd>↑</kbd><kbd>↓</kbd><kbd>←</kbd><kbd>→</kbd> move</span>
                <span><kbd>↵</kbd> open</span>
                <span><kbd>[</kbd><kbd>]</kbd> change status</span>
                <span><kbd>/</kbd> filter</span>
              </>
            )}
          </span>
          <span className="tasks-spacer" />
          {signedIn && workspace && <TeamShareButton workspace={workspace} />}
          {workspace && <BoardSyncButton workspace={workspace} root={root} />}
          {workspace && <GitShareButton workspace={workspace} root={root} onReview={() => (close(), emitPageEvent("open-changes", { cwd: root }))} />}
        </footer>
      </div>
    </div>
  );
}

function BoardWorkspaceMenu({ current, workspaces, onPick }: { current: string; workspaces: { id: string; name: string; cwd?: string | null }[]; onPick: (id: string) => void }) {
  const boards = useTasks((s) => s.boards);
  const list = workspaces.filter((w) => w.cwd?.trim());
  useEffect(() => {
    for (const w of list) {
      const r = w.cwd!.trim();
      if (!useTasks.getState().boards[r]) void loadBoard(r);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  return (
    <div className="tasks-ws-menu" role="menu" aria-label="Workspaces">
      {list.map((w) => {
        const open = boards[w.cwd!.trim()]?.board?.tasks.filter((t) => t.status !== "done").length ?? 0;
        return (
          <button key={w.id} type="button" role="menuitemradio" aria-checked={w.id === current} className={w.id === current ? "is-current" : ""} onClick={() => onPick(w.id)}>
            <span>{w.name}</span>
            {open > 0 && <span className="tasks-dim">{open} open</span>}
          </button>
        );
      })}
    </div>
  );
}

function EmptyBoardIntro({ onNew }: { onNew: () => void }) {
  return (
    <div className="tasks-empty" data-testid="tasks-empty">
      <h3>Nothing on the board yet</h3>
      <p>
        Keep this project's bugs, features and to-dos here, so nothing gets forgotten. Claude works the same board: it logs what it notices, and when you say “fix #3” or “take the next bug” it
        moves the card along as it goes.
      </p>
      <button type="button" className="quiet-lib-btn is-accent" onClick={onNew}>New task</button>
      <p className="tasks-dim">or ask Claude: “look through the code and log the bugs you find”</p>
      <p className="tasks-dim tasks-small">
        Saved in the project's <code>.caldrow/tasks/</code>, a file per task, kept out of git.
      </p>
    </div>
  );
}

function BoardColumn({ col, filtering, dragOver, showOlder, onShowOlder, onNew, children }: { col: Column; filtering: boolean; dragOver: boolean; showOlder: boolean; onShowOlder: () => void; onNew: () => void; children: React.ReactNode }) {
  const label = STATUS_LABEL[col.status];
  const hidden = col.all.length - col.shown.length;
  return (
    <section className={`tasks-col${dragOver ? " is-drop" : ""}`} data-col={col.status} aria-label={label} data-testid={`col-${col.status}`}>
      <header className="tasks-col-head">
        <span className={`tasks-status-icon is-${col.status}`}>{STATUS_ICON[col.status]}</span>
        <span>{label}</span>
        <span className="tasks-dim">{col.all.length}</span>
        <span className="tasks-spacer" />
        {col.status !== "done" && (
          <button type="button" className="quiet-icon-btn" aria-label={`New task in ${label}`} data-tip={`New task in ${label}`} onClick={onNew}>+</button>
        )}
      </header>
      <div className="tasks-cards">
        {col.all.length ? children : <p className="tasks-col-empty">{filtering ? "Nothing matches" : EMPTY_TEXT[col.status]}</p>}
        {col.status === "done" && !showOlder && hidden > 0 && (
          <button type="button" className="quiet-lib-btn" onClick={onShowOlder}>Show {hidden} older</button>
        )}
      </div>
    </section>
  );
}

function TaskCard(p: {
  task: Task;
  now: number;
  selected: boolean;
  picked: boolean;
  dragging: boolean;
  touch?: { at: number; by: string };
  state: "on" | "waiting" | "queued" | null;
  onClick: (e: React.MouseEvent) => void;
  onPointerDown: (e: React.PointerEvent) => void;
  onMenu: (e: React.MouseEvent) => void;
  onKeyDown: (e: React.KeyboardEvent) => void;
}) {
  const t = p.task;
  const glow = p.touch?.by === "claude" && p.touch.at > p.now - 6_000;
  const last = t.events.at(-1);
  const notes = t.events.filter((e) => e.kind === "note").length;
  const cls = ["tasks-card", p.selected && "is-selected", p.picked && "is-picked", p.dragging && "is-dragging", glow && "is-touched", p.state === "on" && "is-on"].filter(Boolean).join(" ");
  return (
    <button type="button" className={cls} data-task-id={t.id} data-testid="task-card" onClick={p.onClick} onPointerDown={p.onPointerDown} onContextMenu={p.onMenu} onKeyDown={p.onKeyDown}>
      <span className="tasks-card-top">
        <span className="tasks-kind" title={KIND_LABEL[t.kind]}>{p.picked ? "✓" : KIND_ICON[t.kind]}</span>
        <span className="tasks-num">#{t.num}</span>
        {(t.priority === "urgent" || t.priority === "high") && <span className={`tasks-prio is-${t.priority}`}>{PRIORITY_LABEL[t.priority]}</span>}
        {last?.by === "claude" && p.state !== "on" && <span className="tasks-agent-mark" title="Claude changed it last">✳</span>}
        <span className="tasks-spacer" />
        {p.state === "on" ? (
          <span className="tasks-on"><span className="spinner is-small" aria-hidden /> Claude is on it</span>
        ) : p.state === "waiting" ? (
          <span className="tasks-waiting">Needs you</span>
        ) : p.state === "queued" ? (
          <span className="tasks-dim">Queued</span>
        ) : (
          <span className="tasks-dim">{agoText(t.updatedAt, p.now)}</span>
        )}
      </span>
      <span className="tasks-card-title">{t.title}</span>
      {t.status === "blocked" && t.blockedReason && <span className="tasks-card-reason">{t.blockedReason}</span>}
      {notes > 0 && <span className="tasks-notes" aria-label={`${notes} notes`}>💬 {notes}</span>}
    </button>
  );
}

function SelectionBar(p: {
  count: number;
  shown: number;
  pickedTasks: Task[];
  popover: null | "move" | "priority";
  setPopover: (v: null | "move" | "priority") => void;
  onAll: () => void;
  onNone: () => void;
  onPatch: (patch: TaskPatch) => void;
  onDelete: () => void;
}) {
  const moveBtn = useRef<HTMLButtonElement>(null);
  const prioBtn = useRef<HTMLButtonElement>(null);
  const choose = (patch: TaskPatch) => {
    p.setPopover(null);
    p.onPatch(patch);
  };
  return (
    <div className="tasks-selection" role="toolbar" aria-label="Selected tasks" data-testid="selection-bar">
      <span>{p.count} of {p.shown} selected</span>
      <button type="button" className="quiet-lib-btn" onClick={p.onAll}>Select all</button>
      <button ref={moveBtn} type="button" className="quiet-lib-btn" onClick={() => p.setPopover("move")}>Move to</button>
      <button ref={prioBtn} type="button" className="quiet-lib-btn" onClick={() => p.setPopover("priority")}>Priority</button>
      <button type="button" className="quiet-lib-btn is-danger" data-tip="Delete the selected tasks" data-kbd="⌘⌫" onClick={p.onDelete}>Delete</button>
      <button type="button" className="quiet-lib-btn" onClick={p.onNone}>Done</button>
      <Popover anchor={moveBtn} open={p.popover === "move"} onClose={() => p.setPopover(null)} width={200} align="right" label="Move to">
        <div className="tasks-pop">
          <h4>Move to</h4>
          {STATUSES.map((s) => (
            <button key={s} type="button" role="menuitem" onClick={() => choose({ status: s })}>
              {p.pickedTasks.every((t) => t.status === s) ? "✓ " : ""}
              {STATUS_LABEL[s]}
            </button>
          ))}
        </div>
      </Popover>
      <Popover anchor={prioBtn} open={p.popover === "priority"} onClose={() => p.setPopover(null)} width={180} align="right" label="Priority">
        <div className="tasks-pop">
          <h4>Priority</h4>
          {PRIORITIES.map((pr) => (
            <button key={pr} type="button" role="menuitem" onClick={() => choose({ priority: pr })}>
              {p.pickedTasks.every((t) => t.priority === pr) ? "✓ " : ""}
              {PRIORITY_LABEL[pr]}
            </button>
          ))}
        </div>
      </Popover>
    </div>
  );
}

