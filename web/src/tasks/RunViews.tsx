// What board runs look like: the sheet that starts one, and the strips that show a serial or a
// parallel run on the board.
import { useEffect, useMemo, useRef, useState } from "react";
import { useFocusTrap } from "../common/focusTrap";
import { useModal } from "../common/modal";
import { Stepper, Switch } from "../common/controls";
import { request as confirm } from "../common/confirm";
import { toast } from "../common/toasts";
import { emitPageEvent } from "../lib/events";
import { lastSegment } from "../lib/paths";
import { windowName } from "../usage/format";
import { LimitLine } from "../usage/LimitLine";
import { useWorkspaceState } from "../state/workspaceState";
import { boardAgent, chatBusy, scheduleKeys, type ChatInfo } from "./agentSeam";
import { askBoardRunStop, dismissBoardRun, keepBoardRunGoing, resumeBoardRun, startBoardRun, stopBoardRunNow, useBoardRuns } from "./boardRuns";
import { filterTasks, KIND_LABEL, KINDS, PRIORITY_LABEL, type Board } from "./model";
import { openTaskBoard } from "./tasksStore";
import { ContinueRunControl } from "./LimitStarts";
import { dismissParallelRun, startParallelRun, stopParallelRunAfterThese, stopParallelRunNow, useParallelRuns } from "./parallelRuns";
import { isGoing, laneActive, parallelProgress, parallelSummary, runPosition, runStripText, runTaskOf, RUN_MAX_TASKS } from "./runModel";

const PRESELECT = 3;
const DEFAULT_CAP = 3;

function chatName(c: ChatInfo): string {
  return c.name?.trim() || (c.cwd ? lastSegment(c.cwd) : "") || "chat";
}

export function permissionsText(mode: string | null, editSwitch: boolean): string {
  if (mode === "bypassPermissions") return "This chat runs everything without asking — it was started that way.";
  if (mode === "auto") return "This chat is in Auto mode: Claude decides what's safe to run.";
  if (mode === "acceptEdits") return "This chat edits files without asking; Claude asks before running commands.";
  if (editSwitch) return "Claude edits files without asking during this run, and still asks before running commands.";
  if (mode === "plan") return "This chat is in Plan mode — Claude can read and plan but not change files, so tasks won't get done.";
  return "Claude asks before editing files or running commands — you're notified each time.";
}

/** Whether any picked task was written by someone else on a team board: running those unattended asks first. */
function othersTasks(board: Board, ids: string[], me: string): number {
  return board.tasks.filter((t) => ids.includes(t.id) && t.events[0]?.who && t.events[0].who !== me).length;
}

export function BoardRunSheet({ workspaceId, board, me = "", onClose }: { workspaceId: string; board: Board; me?: string; onClose: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const startBtn = useRef<HTMLButtonElement>(null);
  useModal();
  useFocusTrap(box);
  const agent = boardAgent();
  const ws = useWorkspaceState((s) => s.workspaces.find((w) => w.id === workspaceId));
  const [kind, setKind] = useState("all");
  const list = useMemo(() => filterTasks(board, { status: "todo", kind: kind === "all" ? undefined : kind }), [board, kind]);
  const [picked, setPicked] = useState<string[]>(() => list.slice(0, PRESELECT).map((t) => t.id));
  const [parallel, setParallel] = useState(false);
  const [cap, setCap] = useState(DEFAULT_CAP);
  const [inChat, setInChat] = useState(false);
  const [edits, setEdits] = useState(false);
  const reason = agent.worktreeReason(workspaceId);
  const canParallel = !reason;
  const runParallel = parallel && canParallel;

  const focused = agent.focusedChat();
  const chats = agent.chatsOf(workspaceId);
  const candidate = chats.find((c) => c.id === focused) ?? chats.at(-1) ?? null;
  const usable = !!candidate && candidate.phase !== "working" && !chatBusy(candidate);
  const useChat = !runParallel && usable && inChat;
  const mode = useChat ? candidate!.mode ?? null : null;
  const showEdits = [null, "default", "plan"].includes(mode);

  useEffect(() => startBtn.current?.focus(), []);

  const pickedInOrder = list.filter((t) => picked.includes(t.id));
  const count = pickedInOrder.length;
  const maxCount = Math.max(1, Math.min(RUN_MAX_TASKS, list.length));

  const pickFirst = (n: number, from = list) => setPicked(from.slice(0, n).map((t) => t.id));
  const changeKind = (k: string) => {
    setKind(k);
    pickFirst(count || PRESELECT, filterTasks(board, { status: "todo", kind: k === "all" ? undefined : k }));
  };
  const toggle = (id: string) => setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : p.length >= RUN_MAX_TASKS ? p : [...p, id]));

  const start = async () => {
    if (!count) return;
    const tasks = pickedInOrder.map(runTaskOf);
    const name = ws?.name ?? "";
    // Tasks written by other people run unattended only after the person says so.
    if (mode === "bypassPermissions" && othersTasks(board, picked, me) > 0) {
      const ok = await confirm({
        title: "Run other people's tasks without asking?",
        message: "This chat runs everything without asking, and some of these tasks were written by other people on the board. Claude will act on their text unattended.",
        confirmLabel: "Run them",
        danger: true,
      });
      if (!ok) return;
    }
    onClose();
    void agent.limitAwareStart({
      workspaceId,
      what: "the board run",
      label: `The board run · ${name}`,
      scheduleKey: scheduleKeys.runStart(workspaceId),
      start: async (delayed) => {
        const title = delayed ? "The board run didn't start" : "Couldn't start";
        if (runParallel) {
          const r = await startParallelRun({ workspaceId, tasks, cap, acceptEdits: edits });
          if (!r) toast.error(title, "A run is already going here — try again.");
        } else {
          const r = await startBoardRun({ workspaceId, tasks, sessionId: useChat ? candidate!.id : null, acceptEdits: edits && showEdits });
          if (!r) toast.error(title, "A run is already going here, or the chat got busy — try again.");
        }
      },
    });
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      onClose();
    } else if (e.key === "Enter" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      e.stopPropagation();
      void start();
    }
  };

  return (
    <div className="modal-overlay tasks-sheet-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} className="modal tasks-sheet" role="dialog" aria-modal="true" aria-label="Work through the to-dos" data-testid="run-sheet" onKeyDownCapture={onKey}>
        <header className="modal-head">
          <h2>Work through the to-dos</h2>
          <button type="button" className="quiet-lib-btn" data-kbd="esc" onClick={onClose}>Cancel</button>
        </header>
        <p className="tasks-dim">
          {runParallel
            ? "Each task gets its own chat and worktree, a few at once, and is marked done or blocked. Finished work waits in To review."
            : "Claude takes them one at a time and marks each done or blocked. It stops and tells you when it needs you."}
        </p>
        <div className="tasks-row">
          <span className="field-label">Which kind</span>
          <select className="quiet-textfield" aria-label="Which kind" value={kind} onChange={(e) => changeKind(e.target.value)}>
            <option value="all">All</option>
            {KINDS.map((k) => (
              <option key={k} value={k}>{KIND_LABEL[k]}s</option>
            ))}
          </select>
          <span className="tasks-spacer" />
          <span className="field-label">How many</span>
          <Stepper label="How many tasks" value={Math.max(1, count)} min={1} max={maxCount} step={1} onChange={(n) => pickFirst(n)} />
        </div>
        {list.length ? (
          <ul className="tasks-sheet-list" aria-label="To-dos, in the order Claude takes them">
            {list.map((t) => {
              const on = picked.includes(t.id);
              const place = pickedInOrder.findIndex((x) => x.id === t.id);
              return (
                <li key={t.id}>
                  <label aria-label={`#${t.num} · ${KIND_LABEL[t.kind]} · ${PRIORITY_LABEL[t.priority]} — ${t.title}`}>
                    <input type="checkbox" checked={on} disabled={!on && picked.length >= RUN_MAX_TASKS} onChange={() => toggle(t.id)} />
                    <span className="tasks-num">#{t.num}</span>
                    <span className="tasks-sheet-title">{t.title}</span>
                    <span className="tasks-dim">{KIND_LABEL[t.kind]} · {PRIORITY_LABEL[t.priority]}</span>
                    <span className="tasks-place">{place >= 0 ? place + 1 : ""}</span>
                  </label>
                </li>
              );
            })}
          </ul>
        ) : (
          <p className="tasks-dim">{kind === "all" ? "Nothing in To do — add a task, or move one back to To do." : `No ${KIND_LABEL[kind as keyof typeof KIND_LABEL].toLowerCase()}s in To do.`}</p>
        )}
        <div className="tasks-sheet-opt">
          <Switch checked={runParallel} disabled={!canParallel} onChange={setParallel} label="Run in parallel, each task in its own worktree" />
          <span>Run in parallel, each task in its own worktree</span>
        </div>
        {!canParallel && <p className="tasks-dim">{reason} — tasks run one at a time here.</p>}
        {runParallel && (
          <div className="tasks-row">
            <span className="field-label">At once</span>
            <Stepper label="How many at once" value={cap} min={1} max={5} step={1} onChange={setCap} />
            <span className="tasks-dim">Each gets its own chat and branch; when one ends, the next starts. Finished work waits in To review.</span>
          </div>
        )}
        {!runParallel && (
          <div className="tasks-row">
            <span className="field-label">Where</span>
            {usable ? (
              <select className="quiet-textfield" aria-label="Where" value={inChat ? "chat" : "new"} onChange={(e) => setInChat(e.target.value === "chat")}>
                <option value="new">In a new chat</option>
                <option value="chat">In “{chatName(candidate!)}”</option>
              </select>
            ) : (
              <span>In a new chat{candidate ? ` — “${chatName(candidate)}” is busy` : ""}</span>
            )}
            {!useChat && <span className="tasks-dim">A clean start: the chat has only the task in front of it.</span>}
          </div>
        )}
        <p className="tasks-dim">{permissionsText(mode, edits && showEdits)}</p>
        {showEdits && (
          <div className="tasks-sheet-opt">
            <Switch checked={edits} onChange={setEdits} label="Let Claude edit files without asking during this run" />
            <span>Let Claude edit files without asking during this run</span>
          </div>
        )}
        <p className="tasks-dim">Each task is one Claude turn and uses your plan's usage.</p>
        <LimitLine workspaceId={workspaceId} />
        <footer className="modal-foot">
          <span className="tasks-spacer" />
          <button type="button" className="quiet-lib-btn" onClick={onClose}>Cancel</button>
          <button ref={startBtn} type="button" className="quiet-lib-btn is-accent" data-kbd="⌘↵" disabled={!count} data-testid="start-run" onClick={() => void start()}>
            Start · {count} {count === 1 ? "task" : "tasks"}
          </button>
        </footer>
      </div>
    </div>
  );
}

function Progress({ done, of }: { done: number; of: number }) {
  const pct = Math.max(2, of ? (done / of) * 100 : 0);
  return (
    <span className="tasks-progress" role="progressbar" aria-valuemin={0} aria-valuemax={of} aria-valuenow={done}>
      <span style={{ width: `${pct}%` }} />
    </span>
  );
}

function openChat(workspaceId: string, chatId: string) {
  emitPageEvent("close-tasks");
  emitPageEvent("open-workspace", { id: workspaceId });
  boardAgent().focusChat(chatId);
}

export function BoardRunStrip({ workspaceId }: { workspaceId: string }) {
  const run = useBoardRuns((s) => s.runs[workspaceId]);
  useWorkspaceState((s) => s.sessions);
  if (!run) return null;
  const agent = boardAgent();
  const chat = agent.chat(run.sessionId);
  const current = run.inTurn ? run.queue[run.index] : undefined;
  const openBtn = chat && <button type="button" className="quiet-lib-btn" onClick={() => openChat(workspaceId, run.sessionId)}>Open chat</button>;
  const bar = <Progress done={run.results.length} of={run.queue.length} />;
  if (run.phase === "paused") {
    const busy = chatBusy(chat);
    return (
      <div className="tasks-strip" data-testid="run-strip">
        <span title={run.pausedBy?.text}>
          {run.pausedBy ? `Paused — the ${windowName(run.pausedBy.window).long} is reached` : "Paused — the app was closed"} · {runPosition(run)}
          {current ? ` · #${current.num} ${current.title}` : ""}
        </span>
        <span className="tasks-spacer" />
        <ContinueRunControl workspaceId={workspaceId} />
        <button type="button" className="quiet-lib-btn" disabled={busy} data-tip={busy ? "Claude is busy in that chat — resume when it's done" : "Go on with the tasks left — Claude takes them one at a time"} onClick={() => void resumeBoardRun(workspaceId)}>Resume</button>
        <button type="button" className="quiet-lib-btn" data-tip="End the run here" onClick={() => void stopBoardRunNow(workspaceId)}>Stop</button>
        {openBtn}
        {bar}
      </div>
    );
  }
  if (isGoing(run)) {
    return (
      <div className="tasks-strip is-going" data-testid="run-strip">
        <span className="spinner is-small" aria-hidden />
        <span>
          {run.phase === "stopping" ? "Stopping after this task" : "Claude is working through tasks"} · {runPosition(run)}
          {current ? ` · #${current.num} ${current.title}` : ""}
        </span>
        <span className="tasks-spacer" />
        {run.phase === "stopping" ? (
          <button type="button" className="quiet-lib-btn" onClick={() => keepBoardRunGoing(workspaceId)}>Keep going</button>
        ) : (
          <button type="button" className="quiet-lib-btn" data-tip="Let Claude finish this task, then stop" onClick={() => askBoardRunStop(workspaceId)}>Stop after this task</button>
        )}
        <button type="button" className="quiet-lib-btn" data-tip="Interrupt Claude and end the run" onClick={() => void stopBoardRunNow(workspaceId)}>Stop now</button>
        {openBtn}
        {bar}
      </div>
    );
  }
  const icon = run.stop?.kind === "needs-you" ? "!" : run.stop?.kind === "error" ? "✕" : "✓";
  return (
    <div className={`tasks-strip is-ended is-${run.stop?.kind ?? "done"}`} data-testid="run-strip">
      <span className="tasks-strip-icon">{icon}</span>
      <span>{runStripText(run)}</span>
      <span className="tasks-spacer" />
      {openBtn}
      <button type="button" className="quiet-icon-btn" aria-label="Dismiss" data-tip="Dismiss" onClick={() => dismissBoardRun(workspaceId)}>✕</button>
    </div>
  );
}

export function ParallelRunStrip({ workspaceId }: { workspaceId: string }) {
  const run = useParallelRuns((s) => s.runs[workspaceId]);
  if (!run) return null;
  const ended = run.lanes.filter((l) => !laneActive(l)).length;
  const review = <button type="button" className="quiet-lib-btn" onClick={() => emitPageEvent("open-to-review")}>To review</button>;
  if (isGoing(run)) {
    return (
      <div className="tasks-strip is-going" data-testid="parallel-strip">
        <span className="spinner is-small" aria-hidden />
        <span>{run.phase === "stopping" ? "Finishing the tasks going, then stopping" : "Claude is working through tasks in parallel"} · {parallelProgress(run)}</span>
        <span className="tasks-spacer" />
        {run.phase === "running" && <button type="button" className="quiet-lib-btn" data-tip="Let the tasks going finish; start no more" onClick={() => stopParallelRunAfterThese(workspaceId)}>Stop after these</button>}
        <button type="button" className="quiet-lib-btn" data-tip="Interrupt every task and end the run" onClick={() => stopParallelRunNow(workspaceId)}>Stop now</button>
        <Progress done={ended} of={run.queue.length} />
      </div>
    );
  }
  const failed = run.lanes.some((l) => l.state === "failed");
  return (
    <div className={`tasks-strip is-ended${failed ? " is-error" : ""}`} data-testid="parallel-strip">
      <span className="tasks-strip-icon">{failed ? "✕" : "✓"}</span>
      <span>Last parallel run: {parallelSummary(run)}{run.phase === "stopped" && run.stop ? ` · ${run.stop}` : ""}</span>
      <span className="tasks-spacer" />
      {review}
      <button type="button" className="quiet-icon-btn" aria-label="Dismiss" data-tip="Dismiss" onClick={() => dismissParallelRun(workspaceId)}>✕</button>
    </div>
  );
}

/** The banner a chat view shows while its chat does a serial board run ("slim" under 280 px of height). */
export function ChatRunBanner({ chatId, slim = false }: { chatId: string; slim?: boolean }) {
  const run = useBoardRuns((s) => Object.values(s.runs).find((r) => r.sessionId === chatId && (isGoing(r) || r.phase === "paused")));
  if (!run) return null;
  const current = run.inTurn ? run.queue[run.index] : undefined;
  const task = current ? ` · #${current.num} ${current.title}` : "";
  const board = <button type="button" className="quiet-lib-btn" onClick={() => openTaskBoard(run.workspaceId)}>{slim ? "Board" : "Open board"}</button>;
  if (run.phase === "paused") {
    const busy = chatBusy(boardAgent().chat(chatId));
    const why = run.pausedBy ? `Paused — the ${windowName(run.pausedBy.window).long} is reached` : "Paused — the app was closed";
    return (
      <div className={`tasks-strip chat-run-banner is-paused${run.pausedBy ? " is-limit" : ""}${slim ? " is-slim" : ""}`} data-testid="chat-run-banner" title={`${why} · ${current ? `#${current.num} ${current.title} · ` : ""}${runPosition(run)}`}>
        <span>{slim ? "Paused" : run.pausedBy ? "Board run paused at the limit" : "Board run paused"} · {runPosition(run)}{task}</span>
        <span className="tasks-spacer" />
        <ContinueRunControl workspaceId={run.workspaceId} compact={slim} />
        <button type="button" className="quiet-lib-btn" disabled={busy} title={busy ? "Claude is busy — resume when it's done" : "Go on with the tasks left — Claude takes them one at a time"} onClick={() => void resumeBoardRun(run.workspaceId)}>Resume</button>
        <button type="button" className="quiet-lib-btn" title="End the run here" onClick={() => void stopBoardRunNow(run.workspaceId)}>Stop</button>
        {board}
      </div>
    );
  }
  const stopping = run.phase === "stopping";
  return (
    <div className={`tasks-strip chat-run-banner is-going${slim ? " is-slim" : ""}`} data-testid="chat-run-banner">
      <span className="spinner is-small" aria-hidden />
      <span>{slim ? (stopping ? "Stopping" : "Board run") : stopping ? "Stopping after this task" : "Working through the board"} · {runPosition(run)}{task}</span>
      <span className="tasks-spacer" />
      {stopping ? (
        <button type="button" className="quiet-lib-btn" onClick={() => keepBoardRunGoing(run.workspaceId)}>Keep going</button>
      ) : (
        <button type="button" className="quiet-lib-btn" title="Let Claude finish this task, then stop" onClick={() => askBoardRunStop(run.workspaceId)}>{slim ? "Stop after" : "Stop after this task"}</button>
      )}
      {board}
    </div>
  );
}
