// The page of one task (edit it, read its history, leave notes, hand it to Claude) and the page of
// a new task. Changes made elsewhere while the person types are shown, not overwritten.
import { useEffect, useRef, useState } from "react";
import { SafeMarkdown, WEB_AND_MAIL_LINKS } from "../common/Markdown";
import { Segmented } from "../common/controls";
import { keyLabel } from "../lib/keymap";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { taskSpendRecords, spendMoney } from "../usage/spend";
import { tokens } from "../usage/format";
import { LimitLine } from "../usage/LimitLine";
import { boardAgent, scheduleKeys } from "./agentSeam";
import { WaitingStartStrip } from "./LimitStarts";
import { agoPhrase, agoText, BODY_MAX, bodyOverflow, KIND_LABEL, KINDS, lastTaskChat, PRIORITIES, PRIORITY_LABEL, STATUS_LABEL, STATUSES, type Kind, type Priority, type Status, type Task, type TaskEvent, type TaskPatch } from "./model";

export function eventWhoText(e: TaskEvent, me: string): string {
  const other = e.who && e.who !== me ? e.who : "";
  if (e.by === "claude") return other ? `Claude · ${other}` : "Claude";
  return other || "You";
}

export function createdByText(t: Task, me: string): string {
  const who = t.events[0]?.who;
  const other = who && who !== me ? who : "";
  if (t.createdBy === "claude") return other ? `Logged by Claude for ${other}` : "Logged by Claude";
  return other ? `Added by ${other}` : "Added by you";
}

/** "{runs} run(s) · {tokens} token(s)" and the money when there is some. */
export function spendText(r: { input: number; output: number; cacheRead: number; cacheWrite: number; usd: number; runs: number }): string {
  const n = r.input + r.output + r.cacheRead + r.cacheWrite;
  return `${r.runs} ${r.runs === 1 ? "run" : "runs"} · ${tokens(n)} ${n === 1 ? "token" : "tokens"}${r.usd > 0 ? ` · ${spendMoney(r.usd)}` : ""}`;
}

// Drafts live as long as the web page.
const noteDrafts = new Map<string, string>();
const NEW_DRAFT = { title: "", body: "", kind: "bug" as Kind, priority: "medium" as Priority };
let newDraft = { ...NEW_DRAFT };

const saveKey = (e: React.KeyboardEvent) => e.key === "Enter" && (e.metaKey || e.ctrlKey);
const oneLineInput = (v: string) => v.replace(/[\r\n]+/g, " ");

/** Says, where a description is typed, that the board will cut it, and how much goes. */
export function BodyLimitNote({ text }: { text: string }) {
  const over = bodyOverflow(text);
  if (!over) return null;
  return (
    <p className="tasks-limit-note" role="note" data-testid="body-limit-note">
      A description holds at most {BODY_MAX.toLocaleString("en-US")} characters: the last {over.toLocaleString("en-US")} {over === 1 ? "isn't" : "aren't"} kept. Put the rest in a file and link it.
    </p>
  );
}

export function EditConflictNote({ theirs, onKeep, onTake }: { theirs: string | null; onKeep: () => void; onTake: () => void }) {
  return (
    <p className="tasks-conflict" role="status">
      Changed while you were editing{theirs != null ? ` — to “${theirs}”` : ""}.{" "}
      <button type="button" className="quiet-lib-btn" onClick={onKeep}>Keep yours</button>
      <button type="button" className="quiet-lib-btn" onClick={onTake}>Take theirs</button>
    </p>
  );
}

interface TaskPageProps {
  task: Task;
  workspaceId: string;
  now: number;
  me: string;
  worktreeReason: string | null;
  onPatch: (p: TaskPatch) => Promise<unknown>;
  onDelete: () => void;
  onWork: () => void;
  onWorktree: () => void;
  onChat: (chatId: string) => void;
}

export function TaskPage({ task, workspaceId, now, me, worktreeReason, onPatch, onDelete, onWork, onWorktree, onChat }: TaskPageProps) {
  const [title, setTitle] = useState(task.title);
  const [titleStart, setTitleStart] = useState(task.title);
  const [titleFocus, setTitleFocus] = useState(false);
  const [editing, setEditing] = useState(false);
  const [body, setBody] = useState(task.body);
  const [bodyStart, setBodyStart] = useState(task.body);
  const [reason, setReason] = useState(task.blockedReason ?? "");
  const [note, setNote] = useState(noteDrafts.get(task.id) ?? "");

  // Outside changes replace fields that aren't being edited.
  useEffect(() => {
    if (!titleFocus) {
      setTitle(task.title);
      setTitleStart(task.title);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [task.title]);
  useEffect(() => {
    if (!editing) {
      setBody(task.body);
      setBodyStart(task.body);
    }
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [task.body]);
  useEffect(() => setReason(task.blockedReason ?? ""), [task.blockedReason]);

  // Leaving the page saves what is still being edited, in one patch.
  const pending = useRef({ title, titleStart, body, bodyStart, editing, task });
  pending.current = { title, titleStart, body, bodyStart, editing, task };
  useEffect(
    () => () => {
      const p = pending.current;
      const patch: TaskPatch = {};
      if (p.editing && p.body !== p.bodyStart && p.body.trim() !== p.task.body) patch.body = p.body;
      if (p.title !== p.titleStart && p.title.trim() && p.title.trim() !== p.task.title) patch.title = p.title;
      if (Object.keys(patch).length) void onPatch(patch);
    },
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [],
  );

  const titleConflict = titleFocus && task.title !== titleStart && task.title !== title;
  const bodyConflict = editing && task.body !== bodyStart && task.body !== body;

  const leaveTitle = () => {
    setTitleFocus(false);
    if (title !== titleStart && title.trim() && title.trim() !== task.title) void onPatch({ title });
    else setTitle(task.title);
    setTitleStart(task.title);
  };
  const saveBody = () => {
    if (body !== bodyStart) void onPatch({ body });
    else setBody(task.body);
    setEditing(false);
  };
  const addNote = () => {
    if (!note.trim()) return;
    void onPatch({ note });
    setNote("");
    noteDrafts.delete(task.id);
  };

  const agent = boardAgent();
  const lastChat = lastTaskChat(task);
  const spend = taskSpendRecords()[`${workspaceId}:${task.id}`];
  const done = task.status === "done";

  return (
    <article className="tasks-page" aria-label={`Task #${task.num}`} data-testid="task-page">
      <div className="tasks-page-main">
        <WaitingStartStrip scheduleKey={scheduleKeys.task(workspaceId, task.id)} onTask />
        <p className="tasks-eyebrow">
          <span>{({ bug: "🐞", feature: "✦", task: "▢" } as Record<string, string>)[task.kind]}</span> #{task.num}{" "}
          <span className="tasks-dim">
            {KIND_LABEL[task.kind]} · {createdByText(task, me)} · {agoPhrase(task.createdAt, now)}
          </span>
        </p>
        <textarea
          className="tasks-title-input"
          rows={1}
          aria-label="Title"
          value={title}
          onFocus={() => setTitleFocus(true)}
          onBlur={leaveTitle}
          onChange={(e) => setTitle(oneLineInput(e.target.value))}
          onKeyDown={(e) => e.key === "Enter" && (e.preventDefault(), (e.target as HTMLElement).blur())}
        />
        {titleConflict && <EditConflictNote theirs={task.title} onKeep={() => setTitleStart(task.title)} onTake={() => setTitle(task.title)} />}

        <section className="tasks-section">
          <h3>
            Description
            {!editing && task.body && (
              <button type="button" className="quiet-lib-btn" onClick={() => (setEditing(true), setBodyStart(task.body), setBody(task.body))}>Edit</button>
            )}
          </h3>
          {editing ? (
            <>
              <textarea
                className="quiet-textfield tasks-body-input"
                rows={8}
                autoFocus
                aria-label="Description"
                placeholder="What it's about; for a bug, how to reproduce it. Markdown works."
                value={body}
                onChange={(e) => setBody(e.target.value)}
                onKeyDown={(e) => saveKey(e) && (e.preventDefault(), saveBody())}
              />
              <BodyLimitNote text={body} />
              {bodyConflict && <EditConflictNote theirs={null} onKeep={() => setBodyStart(task.body)} onTake={() => setBody(task.body)} />}
              <div className="tasks-row">
                <button type="button" className="quiet-lib-btn" onClick={() => (setBody(task.body), setEditing(false))}>Cancel</button>
                <button type="button" className="quiet-lib-btn is-accent" data-kbd="⌘↵" onClick={saveBody}>Save</button>
              </div>
            </>
          ) : task.body ? (
            <div className="tasks-md docs-md" data-testid="task-body">
              <SafeMarkdown text={task.body} links={WEB_AND_MAIL_LINKS} />
            </div>
          ) : (
            <button type="button" className="quiet-lib-btn" onClick={() => (setEditing(true), setBodyStart(""), setBody(""))}>Add a description…</button>
          )}
        </section>

        <section className="tasks-section">
          <h3>Activity</h3>
          <ul className="tasks-activity">
            {task.events.map((e, i) => {
              const who = eventWhoText(e, me);
              const chat = e.chat && agent.chat(e.chat) ? e.chat : null;
              return (
                <li key={i} className={e.kind === "note" ? "is-note" : ""}>
                  {chat ? (
                    <button type="button" className="quiet-lib-btn" title="Open the chat Claude did this in" onClick={() => onChat(chat)}>{who}</button>
                  ) : (
                    <strong>{who}</strong>
                  )}{" "}
                  <span>{e.text}</span> <span className="tasks-dim">{agoText(e.at, now)}</span>
                </li>
              );
            })}
          </ul>
          <textarea
            className="quiet-textfield"
            rows={2}
            placeholder={`Leave a note… (${keyLabel("⌘↵")})`}
            aria-label="Leave a note"
            value={note}
            onChange={(e) => (setNote(e.target.value), noteDrafts.set(task.id, e.target.value))}
            onKeyDown={(e) => saveKey(e) && (e.preventDefault(), addNote())}
          />
          {note.trim() && <button type="button" className="quiet-lib-btn" onClick={addNote}>Add note</button>}
        </section>
      </div>

      <aside className="tasks-page-side" aria-label="Details">
        <button type="button" className="quiet-lib-btn is-accent" disabled={done} data-tip={done ? "It's done" : "Send it to the workspace's Claude chat"} data-testid="work-on-task" onClick={onWork}>
          Work on this with Claude
        </button>
        {!done && <LimitLine workspaceId={workspaceId} />}
        <button
          type="button"
          className="quiet-lib-btn"
          disabled={done || !!worktreeReason}
          data-tip={worktreeReason ?? "A new chat on a branch of its own — it can't step on other work"}
          onClick={onWorktree}
        >
          In its own worktree
        </button>
        {lastChat && agent.chat(lastChat) && (
          <button type="button" className="quiet-lib-btn" onClick={() => onChat(lastChat)}>The chat Claude worked on it in</button>
        )}
        <h4>Status</h4>
        <Segmented label="Status" value={task.status} onChange={(s: Status) => void onPatch({ status: s })} options={STATUSES.map((s) => ({ value: s, label: STATUS_LABEL[s] }))} />
        {task.status === "blocked" && (
          <label className="field">
            <span className="field-label">Why it's blocked</span>
            <input
              className="quiet-textfield"
              placeholder="What it's waiting on"
              value={reason}
              onChange={(e) => setReason(e.target.value)}
              onBlur={() => reason.trim() !== (task.blockedReason ?? "") && void onPatch({ blockedReason: reason })}
              onKeyDown={(e) => e.key === "Enter" && (e.target as HTMLElement).blur()}
            />
          </label>
        )}
        <h4>Priority</h4>
        <Segmented label="Priority" value={task.priority} onChange={(p: Priority) => void onPatch({ priority: p })} options={PRIORITIES.map((p) => ({ value: p, label: PRIORITY_LABEL[p] }))} />
        <h4>Type</h4>
        <Segmented label="Type" value={task.kind} onChange={(k: Kind) => void onPatch({ kind: k })} options={KINDS.map((k) => ({ value: k, label: KIND_LABEL[k] }))} />
        <dl className="tasks-facts">
          <dt>Created</dt>
          <dd>{new Date(task.createdAt).toLocaleString()}</dd>
          <dt>Updated</dt>
          <dd>{agoPhrase(task.updatedAt, now)}</dd>
          {spend && (
            <>
              <dt>Claude</dt>
              <dd data-tip="What Claude's work on this task used, counted on this computer" data-tip-more="≈ $ is at API prices — subscription plans aren't billed per token">{spendText(spend)}</dd>
            </>
          )}
        </dl>
        <div className="tasks-row">
          <button type="button" className="quiet-lib-btn" onClick={() => void writeClipboard(`#${task.num} ${task.title}`).then(() => toast.success("Copied", `#${task.num} ${task.title}`))}>
            Copy “#{task.num}”
          </button>
          <button type="button" className="quiet-lib-btn is-danger" aria-label="Delete the task" data-tip="Delete the task" data-kbd="⌘⌫" onClick={onDelete}>Delete</button>
        </div>
      </aside>
    </article>
  );
}

export function NewTaskPage({ status, onCancel, onCreate }: { status: Status; onCancel: () => void; onCreate: (f: { title: string; body: string; kind: Kind; priority: Priority; status: Status }, ask: boolean) => void }) {
  const [form, setForm] = useState(newDraft);
  const update = (p: Partial<typeof form>) => {
    const next = { ...form, ...p };
    newDraft = next;
    setForm(next);
  };
  const submit = (ask: boolean) => {
    if (!form.title.trim()) return;
    const fields = { ...form, status };
    newDraft = { ...NEW_DRAFT };
    setForm(newDraft);
    onCreate(fields, ask);
  };
  const keys = (e: React.KeyboardEvent) => {
    if (saveKey(e)) {
      e.preventDefault();
      submit(e.shiftKey);
    }
  };
  return (
    <article className="tasks-page" aria-label="New task" data-testid="new-task-page" onKeyDown={keys}>
      <div className="tasks-page-main">
        <p className="tasks-eyebrow">New task{status !== "todo" ? ` · ${STATUS_LABEL[status]}` : ""}</p>
        <textarea
          className="tasks-title-input"
          rows={1}
          autoFocus
          aria-label="Title"
          placeholder="What needs doing?"
          value={form.title}
          onChange={(e) => update({ title: oneLineInput(e.target.value) })}
          onKeyDown={(e) => e.key === "Enter" && !e.metaKey && !e.ctrlKey && (e.preventDefault(), submit(false))}
        />
        <section className="tasks-section">
          <h3>Description</h3>
          <textarea
            className="quiet-textfield tasks-body-input"
            rows={12}
            aria-label="Description"
            placeholder={form.kind === "bug" ? "What happens, where, and how to reproduce it. Markdown works." : "What it's about, and what done looks like. Markdown works."}
            value={form.body}
            onChange={(e) => update({ body: e.target.value })}
          />
          <BodyLimitNote text={form.body} />
        </section>
      </div>
      <aside className="tasks-page-side">
        <h4>Type</h4>
        <Segmented label="Type" value={form.kind} onChange={(k: Kind) => update({ kind: k })} options={KINDS.map((k) => ({ value: k, label: KIND_LABEL[k] }))} />
        <h4>Priority</h4>
        <Segmented label="Priority" value={form.priority} onChange={(p: Priority) => update({ priority: p })} options={PRIORITIES.map((p) => ({ value: p, label: PRIORITY_LABEL[p] }))} />
        <button type="button" className="quiet-lib-btn is-accent" data-kbd="⌘↵" disabled={!form.title.trim()} data-testid="add-task" onClick={() => submit(false)}>Add task</button>
        <button type="button" className="quiet-lib-btn" data-tip="Add it, and send it to Claude" data-kbd="⌘⇧↵" disabled={!form.title.trim()} onClick={() => submit(true)}>Add &amp; ask Claude</button>
        <button type="button" className="quiet-lib-btn" data-kbd="esc" onClick={onCancel}>Cancel</button>
      </aside>
    </article>
  );
}
