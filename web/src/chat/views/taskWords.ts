// How the background-task panel words a task: its kind, label, state, elapsed time and facts, and
// the sizes and counts it shows.
import type { BackgroundTask, ChatModel, TaskStep } from "../model";
import { ACTIVE_TASK_STATUSES } from "../model";

export type TaskKind = "shell" | "agent" | "other";

export function taskKind(t: BackgroundTask, startingTool: string | null): TaskKind {
  if (t.type === "local_bash" || t.type === "monitor") return "shell";
  if (t.type === "local_agent") return "agent";
  if (!t.type && startingTool === "Bash") return "shell";
  if (!t.type && (startingTool === "Agent" || startingTool === "Task")) return "agent";
  return "other";
}

export const isLiveTask = (t: BackgroundTask): boolean => ACTIVE_TASK_STATUSES.includes(t.status);

/** The state word and the class of its dot. */
export function taskState(status: string): [string, string] {
  switch (status) {
    case "pending":
      return ["Waiting", "is-waiting"];
    case "running":
      return ["Running", "is-running"];
    case "paused":
      return ["Paused", "is-waiting"];
    case "completed":
      return ["Finished", "is-done"];
    case "failed":
      return ["Failed", "is-error"];
    case "stopped":
    case "killed":
      return ["Stopped", "is-stopped"];
    default:
      return [status, "is-waiting"];
  }
}

/** "42s", "3m 05s", "1h 02m". */
export function taskElapsed(ms: number): string {
  const s = Math.max(0, Math.floor(ms / 1000));
  if (s < 60) return `${s}s`;
  if (s < 3600) return `${Math.floor(s / 60)}m ${String(s % 60).padStart(2, "0")}s`;
  return `${Math.floor(s / 3600)}h ${String(Math.floor((s % 3600) / 60)).padStart(2, "0")}m`;
}

export const startingCall = (t: BackgroundTask, chat: ChatModel) => (t.toolUseId ? chat.tools[t.toolUseId] : undefined);

export function taskLabel(t: BackgroundTask, chat: ChatModel): string {
  const call = startingCall(t, chat);
  const cmd = typeof call?.input?.command === "string" ? call.input.command : "";
  if (cmd) return cmd;
  if (t.description) return t.description;
  return taskKind(t, call?.name ?? null) === "agent" ? "Subagent" : "Background task";
}

const KIB = 1024;
const MIB = 1024 * 1024;

/** "900 B", "512 KB", "2.0 MB", "12 MB". */
export function sizeText(n: number): string {
  if (n < KIB) return `${n} B`;
  if (n < MIB) return `${Math.round(n / KIB)} KB`;
  const mb = n / MIB;
  return mb < 10 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}

/** "1 token", "950 tokens", "12.3k tokens", "120k tokens". */
export function tokensText(n: number): string {
  if (n < 1000) return `${n} ${n === 1 ? "token" : "tokens"}`;
  return n < 100_000 ? `${(n / 1000).toFixed(1)}k tokens` : `${Math.round(n / 1000)}k tokens`;
}

/** The open task's facts: its elapsed time and, for a task that is not a shell command, its usage. */
export function taskFacts(t: BackgroundTask, kind: TaskKind, now: number): string {
  const facts: string[] = [];
  if (t.startedAt != null) facts.push(taskElapsed((t.endedAt ?? now) - t.startedAt));
  if (kind !== "shell" && t.usage) {
    facts.push(`${t.usage.toolUses} ${t.usage.toolUses === 1 ? "tool use" : "tool uses"}`, tokensText(t.usage.tokens));
  }
  return facts.join(" · ");
}

export const stepTime = (s: TaskStep): string => (s.at != null ? taskElapsed(s.at) : "");

/** A step's own words: its text, else the tool it uses. */
export const stepText = (s: TaskStep): string => s.text ?? (s.tool ? `Using ${s.tool}` : "");

/** The steps as "Copy steps" puts them on the clipboard. */
export function stepsText(steps: readonly TaskStep[]): string {
  return steps.map((s) => `${stepTime(s)}  ${s.tool && s.text ? `${s.tool} · ` : ""}${stepText(s)}`).join("\n");
}
