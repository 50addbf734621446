// The open background task: a head with its state and facts, then what it has done — the output of
// a shell command, read from the agent while it runs, or the steps and report of a sub-agent.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, useSyncExternalStore, type ReactNode } from "react";
import type { BackgroundTask, ChatModel } from "../model";
import { commands } from "../../ipc/commands";
import { errorText } from "../../ipc/errors";
import { CopyButton } from "./CopyButton";
import { Markdown } from "./Markdown";
import { distanceToEnd } from "./chatWindow";
import * as ops from "./ops";
import { FULL_LIMIT, keptOutputs, mergeOutput, outputFile, outputKey, shownText, startOutputReader, wholeOutput, type OutputBuffer } from "./taskOutput";
import { isLiveTask, sizeText, startingCall, stepsText, stepText, stepTime, taskFacts, taskState, type TaskKind } from "./taskWords";

const FOLLOW_PX = 24;

function subscribeVisibility(changed: () => void): () => void {
  document.addEventListener("visibilitychange", changed);
  return () => document.removeEventListener("visibilitychange", changed);
}

const useWindowVisible = () => useSyncExternalStore(subscribeVisibility, () => document.visibilityState !== "hidden");

/** A pane that keeps to its end while the user is near it, with a "Latest" button once they leave. */
function FollowingPane({ className, content, children, label }: { className: string; content: unknown; children: ReactNode; label: string }) {
  const ref = useRef<HTMLDivElement | null>(null);
  const [following, setFollowing] = useState(true);
  useLayoutEffect(() => {
    const el = ref.current;
    if (following && el) el.scrollTop = el.scrollHeight;
  }, [content, following]);
  return (
    <div className="chat-task-pane-wrap">
      <div ref={ref} className={className} aria-label={label} tabIndex={0} onScroll={(e) => setFollowing(distanceToEnd(e.currentTarget) <= FOLLOW_PX)}>
        {children}
      </div>
      {!following && (
        <button type="button" className="chat-task-latest" onClick={() => setFollowing(true)}>
          Latest
        </button>
      )}
    </div>
  );
}

function ShellOutput({ sessionId, task, chat, shown }: { sessionId: string; task: BackgroundTask; chat: ChatModel; shown: boolean }) {
  const key = outputKey(sessionId, task.id);
  const live = isLiveTask(task);
  const visible = useWindowVisible();
  const [buf, setBuf] = useState<OutputBuffer | null>(() => keptOutputs.get(key) ?? null);
  const bufRef = useRef(buf);
  const [error, setError] = useState<string | null>(null);
  const [loading, setLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const file = outputFile(startingCall(task, chat)?.output);

  const keep = (next: OutputBuffer) => {
    bufRef.current = next;
    keptOutputs.set(key, next);
    setBuf(next);
  };

  useEffect(() => {
    if (!shown || !visible || (!live && bufRef.current?.final)) return;
    return startOutputReader({
      read: () => ops.taskOutput(sessionId, task.id),
      live,
      onAnswer: (a) => {
        const merged = mergeOutput(bufRef.current, a);
        keep(live ? merged : { ...merged, final: true });
        setError(null);
      },
      onError: setError,
    });
    // `keep` only touches refs and setters of this task.
  }, [sessionId, task.id, live, shown, visible]);

  const loadAll = async () => {
    if (!file) return;
    setLoading(true);
    setLoadError(null);
    try {
      keep(wholeOutput(await commands.fsReadTaskOutput(file), bufRef.current?.final ?? false));
    } catch (e) {
      setLoadError(errorText(e));
    } finally {
      setLoading(false);
    }
  };

  const text = useMemo(() => (buf ? shownText(buf.text) : ""), [buf]);
  return (
    <>
      {error && <div className="chat-task-note is-error">Couldn't read the output: {error}</div>}
      {!buf && !error && <div className="chat-task-note">Reading output…</div>}
      {buf && buf.start > 0 && (
        <div className="chat-task-note">
          Last {sizeText(buf.bytes)} of {sizeText(buf.total)}
          {file && buf.total <= FULL_LIMIT && (
            <button type="button" className="chat-link" disabled={loading} onClick={() => void loadAll()}>
              {loading ? "Loading…" : "Show more"}
            </button>
          )}
        </div>
      )}
      {loadError && <div className="chat-task-note is-error">Couldn't load the whole output: {loadError}</div>}
      {buf && (
        <FollowingPane className="chat-task-pane chat-task-output" content={text} label="Output">
          {text ? <pre>{text}</pre> : <div className="chat-task-note">No output yet.</div>}
        </FollowingPane>
      )}
      {buf && text && (
        <div className="chat-task-actions">
          <CopyButton label="Copy output" text={text} showWord />
        </div>
      )}
    </>
  );
}

function AgentWork({ task, chat, kind }: { task: BackgroundTask; chat: ChatModel; kind: TaskKind }) {
  const live = isLiveTask(task);
  const input = startingCall(task, chat)?.input;
  const prompt = task.prompt || (typeof input?.prompt === "string" ? input.prompt : "");
  const reportRef = useRef<HTMLDivElement | null>(null);
  const hadReport = useRef(!!task.result);
  useEffect(() => {
    if (!task.result || hadReport.current) return;
    hadReport.current = true;
    const report = reportRef.current;
    const pane = report?.closest<HTMLElement>(".chat-task-pane");
    if (report && pane) pane.scrollTop = report.offsetTop;
  }, [task.result]);
  const n = task.steps.length;
  return (
    <>
      {prompt && (
        <details className="chat-task-asked">
          <summary>What it was asked</summary>
          <div className="chat-task-prompt">{prompt}</div>
        </details>
      )}
      <FollowingPane className="chat-task-pane" content={task} label="What it's doing">
        {n === 0 ? (
          <div className="chat-task-note">{live ? "Starting — its steps show here as it works." : "It reported no steps."}</div>
        ) : (
          <>
            {n >= 20 && <div className="chat-task-note">Earlier steps aren't kept</div>}
            <ol className="chat-task-steps" aria-label="Recent steps">
              {task.steps.map((s, i) => {
                const current = live && i === n - 1;
                return (
                  <li key={i} className={current ? "is-current" : undefined} aria-current={current ? "step" : undefined}>
                    <span className="chat-task-step-time">{stepTime(s)}</span>
                    {s.tool && s.text && <span className="chat-tag">{s.tool}</span>}
                    <span className="chat-task-step-text">{stepText(s)}</span>
                  </li>
                );
              })}
            </ol>
          </>
        )}
        {task.result ? (
          <div ref={reportRef} className="chat-task-report">
            <div className="chat-task-report-head">Report</div>
            <div className="md-chat">
              <Markdown text={task.result} />
            </div>
          </div>
        ) : task.error ? (
          <div className="chat-task-note is-error">{task.error}</div>
        ) : (
          live && <div className="chat-task-note">{kind === "agent" ? "Its report shows here when it finishes." : "Its result goes to Claude when it finishes."}</div>
        )}
      </FollowingPane>
      {(task.result || n > 0) && (
        <div className="chat-task-actions">
          {task.result ? <CopyButton label="Copy report" text={task.result} showWord /> : <CopyButton label="Copy steps" text={() => stepsText(task.steps)} showWord />}
        </div>
      )}
    </>
  );
}

export function TaskBody({ sessionId, chat, task, kind, shown }: { sessionId: string; chat: ChatModel; task: BackgroundTask; kind: TaskKind; shown: boolean }) {
  const [word, dot] = taskState(task.status);
  const facts = taskFacts(task, kind, Date.now());
  return (
    <div className="chat-task-body">
      <div className="chat-task-head">
        <span className={`chat-dot ${dot}`} aria-hidden />
        <span className="chat-task-state">{word}</span>
        {task.subagentType && <span className="chat-tag">{task.subagentType}</span>}
        {facts && <span className="chat-task-facts">{facts}</span>}
      </div>
      {kind === "shell" ? <ShellOutput sessionId={sessionId} task={task} chat={chat} shown={shown} /> : <AgentWork task={task} chat={chat} kind={kind} />}
    </div>
  );
}
