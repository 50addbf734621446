// The panel of work that outlives a reply: shell commands and sub-agents the agent keeps running in
// the background, each with its state, elapsed time and a way to stop it; one of them can be opened
// to see what it does.
import { useEffect, useRef, useState, type KeyboardEvent } from "react";
import type { BackgroundTask, ChatModel } from "../model";
import { request as confirm } from "../../common/confirm";
import * as ops from "./ops";
import { TaskBody } from "./TaskBody";
import { isLiveTask, startingCall, taskElapsed, taskKind, taskLabel, taskState } from "./taskWords";

const cut = (text: string, max: number) => ([...text].length > max ? [...text].slice(0, max - 1).join("") + "…" : text);

export function BackgroundTasks({ sessionId, chat, shown }: { sessionId: string; chat: ChatModel; shown: boolean }) {
  const [folded, setFolded] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [, tick] = useState(0);
  // The open task stays listed after it left the list, even when the chat forgot it.
  const lastOpen = useRef<BackgroundTask | null>(null);
  const listed = chat.bgTasks.map((id) => chat.tasks[id]).filter((t): t is BackgroundTask => !!t);
  const open = openId ? (chat.tasks[openId] ?? (lastOpen.current?.id === openId ? lastOpen.current : null)) : null;
  lastOpen.current = open;
  if (open && !listed.includes(open)) listed.push(open);
  useEffect(() => {
    if (!shown || folded || listed.length === 0) return;
    const t = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [shown, folded, listed.length]);
  if (listed.length === 0) return null;

  const kindOf = (t: BackgroundTask) => taskKind(t, startingCall(t, chat)?.name ?? null);
  const anyRunning = listed.some((t) => t.status === "running");
  const stop = async (t: BackgroundTask) => {
    const kind = kindOf(t);
    const ok = await confirm({
      title: kind === "shell" ? "Stop this command?" : kind === "agent" ? "Stop this subagent?" : "Stop this task?",
      message: "It stops now, and Claude is told it was stopped.",
      items: [cut(taskLabel(t, chat), 160)],
      confirmLabel: "Stop",
      danger: true,
    });
    if (ok) await ops.stopTask(sessionId, t.id);
  };
  const closeOnEscape = (e: KeyboardEvent<HTMLDivElement>) => {
    if (e.key !== "Escape") return;
    // Handled here: not an interrupt of the running turn too.
    e.preventDefault();
    e.stopPropagation();
    setOpenId(null);
    e.currentTarget.querySelector<HTMLElement>(".chat-task-toggle")?.focus();
  };
  return (
    <section className="chat-tasks" aria-label="Running in background">
      <button type="button" className="chat-tasks-head" aria-expanded={!folded} onClick={() => setFolded(!folded)}>
        <span className={`chat-dot ${anyRunning ? "is-running" : "is-stopped"}`} />
        Running in background <span className="chat-tasks-count">{listed.length}</span>
        <span className="chat-chevron" aria-hidden>
          {folded ? "▸" : "▾"}
        </span>
      </button>
      {!folded &&
        listed.map((t) => {
          const kind = kindOf(t);
          const isOpen = t.id === openId;
          const live = isLiveTask(t);
          const [word, dot] = taskState(t.status);
          const elapsed = t.startedAt ? taskElapsed((t.endedAt ?? Date.now()) - t.startedAt) : null;
          return (
            <div key={t.id} className={`chat-task${isOpen ? " is-open" : ""}${live ? "" : " is-ended"}`} onKeyDown={isOpen ? closeOnEscape : undefined}>
              <div className="chat-task-row">
                <button
                  type="button"
                  className="chat-task-toggle"
                  aria-expanded={isOpen}
                  title={isOpen ? "Close" : kind === "shell" ? "Show its output" : "Show what it's doing"}
                  onClick={() => setOpenId(isOpen ? null : t.id)}
                >
                  <span className={`chat-dot ${dot}`} aria-label={word} />
                  <span className="chat-task-label">{taskLabel(t, chat)}</span>
                  {!isOpen && live && kind !== "shell" && t.progress && <span className="chat-task-progress">{t.progress}</span>}
                  {!isOpen && elapsed && <span className="chat-task-time">{elapsed}</span>}
                </button>
                {live && (
                  <button type="button" className="chat-link" onClick={() => void stop(t)}>
                    Stop
                  </button>
                )}
              </div>
              {isOpen && <TaskBody sessionId={sessionId} chat={chat} task={t} kind={kind} shown={shown} />}
            </div>
          );
        })}
    </section>
  );
}
