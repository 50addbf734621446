// The panel of work that outlives a reply: shell commands and sub-agents the agent keeps running in
// the background, each with its state, elapsed time, what it does and a way to stop it.
import { useEffect, useRef, useState } from "react";
import type { BackgroundTask, ChatModel } from "../model";
import { ACTIVE_TASK_STATUSES } from "../model";
import { request as confirm } from "../../common/confirm";
import * as ops from "./ops";

export type TaskKind = "shell" | "agent" | "other";

export function taskKind(t: BackgroundTask, startingTool: string | null): TaskKind {
  if (t.type === "local_bash" || t.type === "monitor") return "shell";
  if (t.type === "local_agent") return "agent";
  if (!t.type && startingTool === "Bash") return "shell";
  if (!t.type && (startingTool === "Agent" || startingTool === "Task")) return "agent";
  return "other";
}

const STATUS: Record<string, [string, string]> = {
  pending: ["Waiting", "is-waiting"],
  running: ["Running", "is-running"],
  paused: ["Paused", "is-waiting"],
  completed: ["Finished", "is-done"],
  failed: ["Failed", "is-error"],
  stopped: ["Stopped", "is-stopped"],
  killed: ["Stopped", "is-stopped"],
};

/** "42s", "3m 05s", "1h 02m". */
export function taskElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
  return `${Math.floor(s / 3600)}h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}m`;
}

export function taskLabel(t: BackgroundTask, chat: ChatModel): string {
  const call = t.toolUseId ? chat.tools[t.toolUseId] : undefined;
  const cmd = typeof call?.input?.command === "string" ? call.input.command : "";
  if (cmd) return cmd;
  if (t.description) return t.description;
  return taskKind(t, call?.name ?? null) === "agent" ? "Subagent" : "Background task";
}

const isLive = (t: BackgroundTask) => ACTIVE_TASK_STATUSES.includes(t.status);

export function BackgroundTasks({ sessionId, chat, shown }: { sessionId: string; chat: ChatModel; shown: boolean }) {
  const [folded, setFolded] = useState(false);
  const [openId, setOpenId] = useState<string | null>(null);
  const [, tick] = useState(0);
  const lastOpen = useRef<BackgroundTask | null>(null);
  const listed = chat.bgTasks.map((id) => chat.tasks[id]).filter((t): t is BackgroundTask => !!t);
  const open = openId ? chat.tasks[openId] ?? (lastOpen.current?.id === openId ? lastOpen.current : null) : null;
  if (open) lastOpen.current = open;
  if (open && !listed.includes(open)) listed.push(open);
  useEffect(() => {
    if (!shown || folded || listed.length === 0) return;
    const t = setInterval(() => tick((n) => n + 1), 1000);
    return () => clearInterval(t);
  }, [shown, folded, listed.length]);
  if (listed.length === 0) return null;
  const anyRunning = listed.some((t) => t.status === "running");
  const stop = async (t: BackgroundTask) => {
    const kind = taskKind(t, t.toolUseId ? chat.tools[t.toolUseId]?.name ?? null : null);
    const label = taskLabel(t, chat);
    const ok = await confirm({
      title: kind === "shell" ? "Stop this command?" : kind === "agent" ? "Stop this subagent?" : "Stop this task?",
      message: "It stops now, and Claude is told it was stopped.",
      items: [[...label].length > 160 ? [...label].slice(0, 159).join("") + "…" : label],
      confirmLabel: "Stop",
      danger: true,
    });
    if (ok) await ops.stopTask(sessionId, t.id);
  };
  return (
    <section className="chat-tasks" aria-label="Running in background">
      <button type="button" className="chat-tasks-head" aria-expanded={!folded} onClick={() => setFolded(!folded)}>
        <span className={`chat-dot ${anyRunning ? "is-running" : "is-stopped"}`} />
        Running in background <span className="chat-tasks-count">{listed.length}</span>
        <span className="chat-chevron" aria-hidden>{folded ? "▸" : "▾"}</span>
      </button>
      {!folded &&
        listed.map((t) => {
          const kind = taskKind(t, t.toolUseId ? chat.tools[t.toolUseId]?.name ?? null : null);
          const isOpen = t.id === openId;
          const [word, dot] = STATUS[t.status] ?? [t.status, "is-waiting"];
          const elapsed = t.startedAt ? taskElapsed((t.endedAt ?? Date.now()) - t.startedAt) : null;
          return (
            <div key={t.id} className={`chat-task${isOpen ? " is-open" : ""}${isLive(t) ? "" : " is-ended"}`} onKeyDown={(e) => e.key === "Escape" && isOpen && (e.stopPropagation(), setOpenId(null))}>
              <div className="chat-task-row">
                <button type="button" className="chat-task-toggle" title={isOpen ? "Close" : kind === "shell" ? "Show its output" : "Show what it's doing"} onClick={() => setOpenId(isOpen ? null : t.id)}>
                  <span className={`chat-dot ${dot}`} aria-label={word} />
                  <span className="chat-task-label">{taskLabel(t, chat)}</span>
                  {!isOpen && isLive(t) && kind !== "shell" && t.progress && <span className="chat-task-progress">{t.progress}</span>}
                  {!isOpen && elapsed && <span className="chat-task-time">{elapsed}</span>}
                </button>
                {isLive(t) && (
                  <button type="button" className="chat-link" onClick={() => void stop(t)}>
                    Stop
                  </button>
                )}
              </div>
              {isOpen && (
                <div className="chat-task-body">
                  <div className="chat-task-status">{word}</div>
                  {t.prompt && <div className="chat-task-prompt">{t.prompt}</div>}
                  {t.steps.map((s, i) => (
                    <div key={i} className="chat-task-step">
                      {s.tool && <b>{s.tool}</b>} {s.text}
                    </div>
                  ))}
                  {t.result && <pre className="chat-cmd-out">{t.result}</pre>}
                  {t.error && <pre className="chat-cmd-out is-error">{t.error}</pre>}
                </div>
              )}
            </div>
          );
        })}
    </section>
  );
}
