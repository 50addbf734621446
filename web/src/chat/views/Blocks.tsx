// The blocks of a conversation: the user's messages, the agent's replies, notices and tool calls
// grouped by category, each drawn again only when its own content changes.
import { memo, useEffect, useState, type ReactNode } from "react";
import type { NoticeItem, TextItem, ToolCall, UserItem } from "../model";
import { tildify } from "../../lib/paths";
import { ChunkedMarkdown, Markdown, openWebLink } from "./Markdown";
import { CopyButton } from "./CopyButton";
import { openReplyMenu, openUserMenu } from "./blockMenus";
import { PictureRow } from "./Pictures";
import { editView, todoProgress, todoSummary, type Block, type EditView, type TodoEntry } from "./transcript";
import { splitLinks } from "./text";

/** A path relative to the chat's folder when inside it, else with "~" for the home folder. */
export function shownPath(path: string, folder: string | null): string {
  const root = folder?.replace(/\/+$/, "");
  if (root && path.startsWith(root + "/")) return path.slice(root.length + 1);
  return tildify(path);
}

export type GroupState = "running" | "error" | "stopped" | "done";

export function groupState(tools: readonly ToolCall[]): GroupState {
  if (tools.some((t) => t.status === "running")) return "running";
  if (tools.some((t) => t.status === "error")) return "error";
  if (tools.some((t) => t.status === "stopped")) return "stopped";
  return "done";
}

const STATE_WORD: Record<GroupState, string> = { running: "running", error: "failed", stopped: "stopped", done: "✓" };

function Status({ state }: { state: GroupState }) {
  return (
    <span className="chat-status" aria-label={state === "done" ? "Done" : STATE_WORD[state]}>
      <span className={`chat-dot is-${state}`} />
      {STATE_WORD[state]}
    </span>
  );
}

interface ToolBlockProps {
  className: string;
  state: GroupState;
  icon: string;
  title: ReactNode;
  meta?: ReactNode;
  actions?: ReactNode;
  openByDefault?: boolean;
  children?: ReactNode;
}

/** The collapsible frame of a tool block; its body stays mounted briefly after closing to animate out. */
export function ToolBlock({ className, state, icon, title, meta, actions, openByDefault, children }: ToolBlockProps) {
  const [open, setOpen] = useState(!!openByDefault);
  const [mounted, setMounted] = useState(!!openByDefault);
  useEffect(() => {
    if (open) return setMounted(true);
    const t = setTimeout(() => setMounted(false), 220);
    return () => clearTimeout(t);
  }, [open]);
  const hasBody = children != null && children !== false;
  const head = (
    <>
      <span className="chat-block-icon" aria-hidden>{icon}</span>
      <span className="chat-block-title">{title}</span>
      {meta != null && <span className="chat-block-meta">{meta}</span>}
    </>
  );
  return (
    <div className={`chat-block ${className}${open ? " is-open" : ""}`} data-state={state}>
      <div className="chat-block-head">
        {hasBody ? (
          <button type="button" className="chat-block-toggle" aria-expanded={open} onClick={() => setOpen(!open)}>
            {head}
          </button>
        ) : (
          <div className="chat-block-toggle">{head}</div>
        )}
        {actions}
        <Status state={state} />
        {hasBody && <span className="chat-chevron" aria-hidden>{open ? "▾" : "▸"}</span>}
      </div>
      {hasBody && mounted && (
        <div className="chat-block-body">
          <div className="chat-block-inner">{children}</div>
        </div>
      )}
    </div>
  );
}

// ---- User, reply and notice blocks ----

export const UserBlock = memo(function UserBlock({ item, undo, working, onUndo, onRetry, onQuote }: { item: UserItem; undo: boolean; working: boolean; onUndo: (item: UserItem) => void; onRetry: (item: UserItem) => void; onQuote: (text: string) => void }) {
  const queued = item.queued || item.unsent;
  return (
    <div
      className={`chat-user${queued ? " is-queued" : ""}`}
      data-block="user"
      onContextMenu={(e) => openUserMenu(e, { text: item.text, undo, working, onUndo: () => onUndo(item), onQuote })}
    >
      {item.previews && item.previews.length > 0 ? (
        <PictureRow urls={item.previews} label="Your image" />
      ) : item.images > 0 ? (
        <div className="chat-user-att">🖼 {item.images === 1 ? "1 image" : `${item.images} images`}</div>
      ) : null}
      <div className="chat-user-row">
        {!queued && (
          <div className="chat-user-actions">
            <CopyButton label="Copy message" text={item.text} />
            <button type="button" className="chat-icon-btn" title="Quote in reply" aria-label="Quote in reply" onClick={() => onQuote(item.text)}>❝</button>
            {undo && (
              <button
                type="button"
                className="chat-icon-btn"
                disabled={working}
                title={working ? "Wait for Claude to finish" : "Undo changes since here — put the files Claude changed since this message back the way they were"}
                aria-label="Undo changes since here"
                onClick={() => onUndo(item)}
              >
                ↶
              </button>
            )}
          </div>
        )}
        <div className="chat-user-text">{item.text}</div>
      </div>
      {item.queued && <div className="chat-user-note">Queued</div>}
      {item.unsent && (
        <div className="chat-user-note">
          Not sent ·{" "}
          <button type="button" className="chat-link" onClick={() => onRetry(item)}>
            Retry
          </button>
        </div>
      )}
    </div>
  );
});

/** Past this length a finished reply keeps the chunks it streamed in: parsing it whole at once
 *  would hold the page for seconds, and its chunks are drawn already. */
export const WHOLE_PARSE_LIMIT = 100_000;

/** A reply; with `later`, its Markdown waits for an idle moment (it is drawn among many at once). */
export const ReplyBlock = memo(function ReplyBlock({ item, later = false, onQuote }: { item: TextItem; later?: boolean; onQuote: (text: string) => void }) {
  return (
    <div className="chat-say" data-block="text" onContextMenu={(e) => openReplyMenu(e, item.text, onQuote)}>
      <div className={`chat-text md-chat${item.streaming ? " is-streaming" : ""}`}>
        {item.streaming || item.text.length > WHOLE_PARSE_LIMIT ? <ChunkedMarkdown text={item.text} streaming={item.streaming} /> : <Markdown text={item.text} later={later} />}
      </div>
      {!item.streaming && (
        <div className="chat-say-actions">
          <CopyButton label="Copy reply" text={item.text} />
          <button type="button" className="chat-icon-btn" title="Quote in reply" aria-label="Quote in reply" onClick={() => onQuote(window.getSelection()?.toString() || item.text)}>❝</button>
        </div>
      )}
    </div>
  );
});

export function LinkedText({ text }: { text: string }) {
  return (
    <>
      {splitLinks(text).map((p, i) =>
        p.href ? (
          <a key={i} href={p.href} onClick={(e) => (e.preventDefault(), openWebLink(p.href))}>
            {p.text}
          </a>
        ) : (
          <span key={i}>{p.text}</span>
        ),
      )}
    </>
  );
}

export const NoticeBlock = memo(function NoticeBlock({ item }: { item: NoticeItem }) {
  return (
    <div className={`chat-notice is-${item.tone}${item.limit ? " is-limit" : ""}`} data-block="notice" role={item.tone === "error" ? "alert" : undefined}>
      {item.tone === "error" && <span aria-hidden className="chat-notice-icon">⚠</span>}
      <span className="chat-notice-text">
        <LinkedText text={item.text} />
      </span>
    </div>
  );
});

// ---- Tool blocks ----

export interface ToolContext {
  folder: string | null;
  working: boolean;
  isClaude: boolean;
  subCalls: number;
  todo: { list: TodoEntry[] | null; last: boolean };
  onReview: () => void;
  onBackground: (toolUseId: string) => void;
  onOpenBoard: (task: number | null) => void;
}

const s = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function DiffLines({ view, limit }: { view: EditView; limit: number }) {
  const [all, setAll] = useState(false);
  const lines = all ? view.lines : view.lines.slice(0, limit);
  const more = view.lines.length - lines.length;
  return (
    <div className="chat-diff">
      {lines.map((l, i) => (
        <div key={i} className={`chat-diff-line ${l.sign === "+" ? "is-add" : l.sign === "-" ? "is-del" : "is-ctx"}`}>
          <span className="chat-diff-no">{l.newNo ?? l.oldNo ?? ""}</span>
          <span className="chat-diff-sign">{l.sign === "+" ? "+" : l.sign === "-" ? "−" : ""}</span>
          <span className="chat-diff-text">{l.text}</span>
        </div>
      ))}
      {more > 0 && (
        <button type="button" className="chat-link" onClick={() => setAll(true)}>
          Show {more} more {more === 1 ? "line" : "lines"}
        </button>
      )}
    </div>
  );
}

export { DiffLines };

function Totals({ adds, dels }: { adds: number; dels: number }) {
  return (
    <span className="chat-totals">
      {adds > 0 && <span className="is-add">+{adds}</span>}
      {dels > 0 && <span className="is-del">−{dels}</span>}
    </span>
  );
}

function EditBlock({ tools, ctx }: { tools: ToolCall[]; ctx: ToolContext }) {
  const views = tools.map(editView);
  const state = groupState(tools);
  const adds = views.reduce((n, v) => n + v.adds, 0);
  const dels = views.reduce((n, v) => n + v.dels, 0);
  const files = [...new Set(views.map((v) => v.path))];
  const verb = state === "running" ? "Editing" : views.every((v) => v.created) ? "Created" : "Edited";
  const what = files.length === 1 ? shownPath(files[0], ctx.folder) : `${files.length} files`;
  const lines = views.reduce((n, v) => n + v.lines.length, 0);
  return (
    <ToolBlock
      className="chat-edits"
      state={state}
      icon="✎"
      title={
        files.length === 1 ? (
          <>
            {verb} <code>{what}</code>
          </>
        ) : (
          `${verb} ${what}`
        )
      }
      meta={<Totals adds={adds} dels={dels} />}
      openByDefault={lines <= 40}
      actions={<button type="button" className="chat-link" onClick={ctx.onReview}>Review</button>}
    >
      {views.map((v, i) => (
        <div key={i} className="chat-edit-file">
          {views.length > 1 && (
            <div className="chat-edit-path">
              {shownPath(v.path, ctx.folder)} <Totals adds={v.adds} dels={v.dels} />
            </div>
          )}
          <DiffLines view={v} limit={14} />
        </div>
      ))}
    </ToolBlock>
  );
}

const BACKGROUND_WORDS = /(running in (the )?background|backgrounded by (the )?user|moved to (the )?background)/i;

function CommandBlock({ tools, ctx }: { tools: ToolCall[]; ctx: ToolContext }) {
  const state = groupState(tools);
  const title = tools.map((t) => s(t.input.command) ?? t.name).join("; ");
  const one = tools.length === 1 ? tools[0] : null;
  const inBackground = one && state === "done" && one.name === "Bash" && (one.input.run_in_background === true || BACKGROUND_WORDS.test(one.output ?? ""));
  const running = tools.find((t) => t.name === "Bash" && t.status === "running");
  return (
    <ToolBlock
      className="chat-cmds"
      state={state}
      icon="$"
      title={<code>{title}</code>}
      meta={tools.length > 1 ? `${tools.length} cmds` : inBackground ? "in background" : undefined}
      actions={
        running && ctx.working && ctx.isClaude ? (
          <button type="button" className="chat-link" title="Let it keep running in the background while Claude carries on (Ctrl+B in Claude Code)" onClick={() => ctx.onBackground(running.id)}>
            Send to background
          </button>
        ) : undefined
      }
    >
      {tools.map((t) => (
        <div key={t.id} className="chat-cmd">
          <div className="chat-cmd-line">
            <span className="chat-prompt">$</span> <code>{s(t.input.command) ?? t.name}</code>
            <CopyButton label="Copy command" text={s(t.input.command) ?? t.name} />
          </div>
          {s(t.input.description) && <div className="chat-cmd-desc">{s(t.input.description)}</div>}
          {t.status === "running" ? (
            <div className="chat-cmd-out is-wait">Running…</div>
          ) : t.status === "stopped" && !t.output ? (
            <div className="chat-cmd-out is-wait">Stopped before it finished.</div>
          ) : (
            <pre className={`chat-cmd-out${t.status === "error" ? " is-error" : ""}`}>{t.output ?? ""}</pre>
          )}
        </div>
      ))}
    </ToolBlock>
  );
}

const EXPLORE_ICON: Record<string, string> = { Read: "📄", Grep: "🔍", ToolSearch: "🔍", Glob: "📁", LS: "📁", WebFetch: "🌐", WebSearch: "🌐" };

/** A tool's step in words, its file or folder in the monospace face of names. */
export function exploreText(t: ToolCall, folder: string | null): ReactNode {
  const i = t.input;
  const path = s(i.file_path) ?? s(i.path);
  const where = path ? <code>{shownPath(path, folder)}</code> : null;
  switch (t.name) {
    case "Read":
      return where ? <>Read {where}</> : "Read";
    case "Grep":
      return (
        <>
          Searched “{s(i.pattern) ?? ""}”{where && <> in {where}</>}
        </>
      );
    case "Glob":
      return `Listed ${s(i.pattern) ?? ""}`;
    case "LS":
      return where ? <>Listed {where}</> : "Listed";
    case "WebFetch":
      return `Fetched ${s(i.url) ?? ""}`;
    case "WebSearch":
      return `Searched the web for “${s(i.query) ?? ""}”`;
    default:
      return t.name;
  }
}

function ExploreBlock({ tools, ctx }: { tools: ToolCall[]; ctx: ToolContext }) {
  const state = groupState(tools);
  const images = tools.flatMap((t) => t.images ?? []);
  let title: ReactNode;
  if (tools.length === 1) title = exploreText(tools[0], ctx.folder);
  else {
    const reads = tools.filter((t) => t.name === "Read").length;
    const others = tools.length - reads;
    title = [reads ? plural(reads, "file", "files").replace(/^/, "Read ") : "", others ? plural(others, "search", "searches") : ""].filter(Boolean).join(" · ");
  }
  return (
    <>
      <ToolBlock className="chat-explore" state={state} icon={EXPLORE_ICON[tools[0].name] ?? "🔍"} title={title}>
        {tools.length > 1 &&
          tools.map((t) => (
            <div key={t.id} className="chat-explore-row">
              <span aria-hidden>{EXPLORE_ICON[t.name] ?? "🔍"}</span> <span>{exploreText(t, ctx.folder)}</span>
              {t.status !== "done" && <Status state={t.status === "running" ? "running" : t.status === "error" ? "error" : "stopped"} />}
            </div>
          ))}
      </ToolBlock>
      {images.length > 0 && <PictureRow urls={images} label="Image Claude read" />}
    </>
  );
}

const TODO_MARK: Record<string, [string, string]> = { completed: ["✓", "Done"], in_progress: ["◐", "In progress"], pending: ["○", "To do"] };

function TodoBlock({ tools, ctx }: { tools: ToolCall[]; ctx: ToolContext }) {
  const state = groupState(tools);
  const list = ctx.todo.last ? ctx.todo.list : null;
  if (!list) {
    return (
      <div className="chat-todo-line" data-state={state}>
        {todoSummary(tools)}
      </div>
    );
  }
  const p = todoProgress(list);
  const head = tools.some((t) => t.name === "TodoWrite") ? "Plan" : "Tasks";
  return (
    <ToolBlock className="chat-todos" state={state} icon="☑" title={`${head} · ${p.done}/${p.total} done`} openByDefault>
      <div className="chat-progress" role="progressbar" aria-valuenow={p.pct} aria-valuemin={0} aria-valuemax={100}>
        <span style={{ width: `${p.pct}%` }} />
      </div>
      <ul className="chat-todo-list">
        {list.map((t) => (
          <li key={t.id} className={`chat-todo is-${t.status}`}>
            <span className="chat-todo-mark" aria-label={TODO_MARK[t.status][1]}>{TODO_MARK[t.status][0]}</span>
            {t.status === "in_progress" && t.activeForm ? t.activeForm : t.content}
          </li>
        ))}
      </ul>
    </ToolBlock>
  );
}

function AgentBlock({ tools, ctx }: { tools: ToolCall[]; ctx: ToolContext }) {
  const t = tools[0];
  const state = groupState(tools);
  return (
    <ToolBlock
      className="chat-agent"
      state={state}
      icon="✦"
      title={
        <>
          {s(t.input.description) ?? "Subagent"}
          {s(t.input.subagent_type) && <span className="chat-tag">{s(t.input.subagent_type)}</span>}
        </>
      }
      meta={plural(ctx.subCalls, "tool use", "tool uses")}
      actions={
        t.status === "running" && ctx.working && ctx.isClaude ? (
          <button type="button" className="chat-link" onClick={() => ctx.onBackground(t.id)}>
            Send to background
          </button>
        ) : undefined
      }
    >
      {t.output ? <div className="md-chat"><Markdown text={t.output} /></div> : null}
    </ToolBlock>
  );
}

function QuestionBlock({ tools }: { tools: ToolCall[] }) {
  const t = tools[0];
  const qs = Array.isArray(t.input.questions) ? (t.input.questions as Array<Record<string, unknown>>) : [];
  const answers = ((t.structured as { answers?: Record<string, string> } | undefined)?.answers ?? (t.input.answers as Record<string, string> | undefined)) ?? {};
  return (
    <div className="chat-block chat-question" data-state={groupState(tools)}>
      {qs.map((q, i) => {
        const text = s(q.question) ?? "";
        return (
          <div key={i} className="chat-question-row">
            <span className="chat-question-q">{text}</span>
            <span className="chat-question-a">{answers[text] ?? (t.status === "running" ? "…" : "—")}</span>
          </div>
        );
      })}
    </div>
  );
}

function PlanBlock({ tools }: { tools: ToolCall[] }) {
  const t = tools[0];
  return (
    <ToolBlock className="chat-plan" state={groupState(tools)} icon="☰" title={t.name === "EnterPlanMode" ? "Planning" : "Plan"}>
      {s(t.input.plan) ? <div className="md-chat"><Markdown text={s(t.input.plan)!} /></div> : null}
    </ToolBlock>
  );
}

const BOARD_STATUS: Record<string, string> = { todo: "To do", open: "To do", doing: "In progress", in_progress: "In progress", review: "In review", done: "Done", blocked: "Blocked" };

export function boardCallText(t: ToolCall): { text: string; note: string | null; num: number | null; kind: string | null } {
  const short = t.name.replace(/^mcp__caldrow__/, "");
  const i = t.input;
  const num = typeof i.number === "number" ? i.number : typeof i.id === "number" ? i.id : Number(/#(\d+)/.exec(t.output ?? "")?.[1] ?? NaN);
  const n = Number.isFinite(num) ? num : null;
  const note = s(i.note);
  switch (short) {
    case "create_task":
      return { text: `Logged #${n ?? "?"} ${s(i.title) ?? ""}`.trim(), note: null, num: n, kind: s(i.kind) };
    case "update_task":
      if (s(i.status)) return { text: `#${n ?? "?"} → ${BOARD_STATUS[s(i.status)!] ?? s(i.status)}`, note, num: n, kind: null };
      if (note) return { text: `Note on #${n ?? "?"}`, note, num: n, kind: null };
      return { text: `Updated #${n ?? "?"}`, note, num: n, kind: null };
    case "get_task":
      return { text: `Read task #${n ?? "?"}`, note: null, num: n, kind: null };
    case "delete_task":
      return { text: `Deleted #${n ?? "?"}`, note: null, num: n, kind: null };
    default: {
      let text = "Checked the task board";
      if (t.status === "done") {
        const out = t.output ?? "";
        const count = /^(No |The board is empty)/.test(out) ? 0 : out.split("\n").filter((l) => l.trim()).length;
        text += ` · ${plural(count, "task", "tasks")}`;
      }
      return { text, note: null, num: null, kind: null };
    }
  }
}

export function boardTitle(tools: readonly ToolCall[]): string {
  const calls = tools.map(boardCallText);
  if (calls.length === 1) return calls[0].text;
  const names = tools.map((t) => t.name.replace(/^mcp__caldrow__/, ""));
  const logged = calls.filter((_, i) => names[i] === "create_task");
  const nums = new Set(calls.map((c) => c.num));
  if (!logged.length && nums.size === 1 && !nums.has(null)) {
    const arrow = [...calls].reverse().find((c) => c.text.includes("→"));
    return (arrow ?? calls[calls.length - 1]).text;
  }
  const updated = names.filter((n) => n === "update_task").length;
  const deleted = names.filter((n) => n === "delete_task").length;
  const parts: string[] = [];
  if (logged.length) {
    const kinds = new Set(logged.map((c) => c.kind));
    const kind = kinds.size === 1 && !kinds.has(null) ? [...kinds][0]! : "task";
    parts.push(`logged ${logged.length} ${kind}${logged.length === 1 ? "" : "s"}`);
  }
  if (updated) parts.push(`updated ${updated}`);
  if (deleted) parts.push(`deleted ${deleted}`);
  if (!logged.length && !updated) parts.push("checked the board");
  const str = parts.join(", ");
  return str[0].toUpperCase() + str.slice(1);
}

function BoardBlock({ tools, ctx }: { tools: ToolCall[]; ctx: ToolContext }) {
  const calls = tools.map(boardCallText);
  const logged = tools.some((t) => t.name.endsWith("create_task"));
  return (
    <ToolBlock
      className="chat-board"
      state={groupState(tools)}
      icon="▦"
      title={boardTitle(tools)}
      openByDefault={logged && tools.length > 1}
      actions={<button type="button" className="chat-link" onClick={() => ctx.onOpenBoard(calls.find((c) => c.num != null)?.num ?? null)}>Open board</button>}
    >
      {tools.length > 1 || calls.some((c) => c.note) || tools.some((t) => t.status === "error")
        ? tools.map((t, i) => (
            <div key={t.id} className="chat-board-row">
              {calls[i].text}
              {calls[i].note && <div className="chat-board-note">{calls[i].note}</div>}
              {t.status === "error" && <pre className="chat-cmd-out is-error">{t.output}</pre>}
            </div>
          ))
        : null}
    </ToolBlock>
  );
}

export function genericTitle(name: string): string {
  const m = /^mcp__(.+?)__(.+)$/.exec(name);
  return m ? `${m[1]} · ${m[2]}` : name;
}

export function inputBrief(input: Record<string, unknown>): string {
  const b = Object.values(input).filter((v): v is string => typeof v === "string").join(" · ");
  return [...b].length > 140 ? [...b].slice(0, 140).join("") : b;
}

function GenericBlock({ tools }: { tools: ToolCall[] }) {
  const t = tools[0];
  const images = t.images ?? [];
  return (
    <>
      <ToolBlock className="chat-generic" state={groupState(tools)} icon={t.name.startsWith("mcp__") ? "⧉" : "⚙"} title={genericTitle(t.name)} meta={inputBrief(t.input) || undefined}>
        {t.output ? <pre className={`chat-cmd-out${t.status === "error" ? " is-error" : ""}`}>{t.output}</pre> : null}
      </ToolBlock>
      {images.length > 0 && <PictureRow urls={images} label="Image from the tool" />}
    </>
  );
}

type ToolsBlockProps = { block: Extract<Block, { kind: "tools" }>; ctx: ToolContext };

// Blocks are regrouped on every model change; a block redraws only when its own calls or context changed.
function sameToolsBlock(a: ToolsBlockProps, b: ToolsBlockProps): boolean {
  if (a.block.category !== b.block.category || a.block.tools.length !== b.block.tools.length) return false;
  if (a.block.tools.some((t, i) => t !== b.block.tools[i])) return false;
  return (Object.keys(a.ctx) as Array<keyof ToolContext>).every((k) => a.ctx[k] === b.ctx[k]);
}

export const ToolsBlock = memo(function ToolsBlock({ block, ctx }: ToolsBlockProps) {
  const props = { tools: block.tools, ctx };
  switch (block.category) {
    case "edit":
      return <EditBlock {...props} />;
    case "command":
      return <CommandBlock {...props} />;
    case "explore":
      return <ExploreBlock {...props} />;
    case "todo":
      return <TodoBlock {...props} />;
    case "agent":
      return <AgentBlock {...props} />;
    case "question":
      return <QuestionBlock tools={block.tools} />;
    case "plan":
      return <PlanBlock tools={block.tools} />;
    case "board":
      return <BoardBlock {...props} />;
    default:
      return <GenericBlock tools={block.tools} />;
  }
}, sameToolsBlock);
