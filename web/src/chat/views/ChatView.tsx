// The pane of a chat session: folder bar, the conversation as a scrolling column of blocks (the last
// 200 until earlier ones are asked for), cards that wait for the user, the live status line, the
// background-task panel and the composer.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from "react";
import { emitPageEvent } from "../../lib/events";
import { tildify } from "../../lib/paths";
import { useWorkspaceState } from "../../state/workspaceState";
import { useDrawer } from "../../state/drawer";
import { agentEntry } from "../../state/chatAgents";
import type { ChatModel, ToolCall, UserItem } from "../model";
import { NoticeBlock, ReplyBlock, ToolsBlock, UserBlock, type ToolContext } from "./Blocks";
import { AskCard, SignInCard, type SignInStep } from "./Cards";
import { openWebLink } from "./Markdown";
import { BackgroundTasks } from "./BackgroundTasks";
import { Composer } from "./Composer";
import { rebuildBlocks, todoCalls, todoList, type Block, type BuiltBlocks } from "./transcript";
import { earlierCount, findRevealBlock, followAfterScroll, initialWindow, pinWindow, showEarlier, unpinWindow, windowFor, windowStart, distanceToEnd, STICK_PX, type WindowState } from "./chatWindow";
import { useReveal } from "./reveal";
import { useMoment } from "../../common/moment";
import { quoteText, turnElapsed, turnTokens } from "./text";
import { FolderButton } from "./FolderButton";
import { ChatBanners, LimitCard } from "./LimitViews";
import * as ops from "./ops";
import { ExitedNewChat } from "./ExitedNewChat";
import { useSignInChoices } from "./AccountPopover";
import { boardStarter, STARTERS } from "./starters";
import { useBlockEntrance } from "./entrance";
import { boardRootOf, useBoard } from "../../tasks/tasksStore";
import { shortcutLabel } from "../../lib/keymap";

interface Props {
  sessionId: string;
  active: boolean;
  focused: boolean;
}

/** The blocks at the end whose Markdown is drawn at once however many blocks mount together. */
const EAGER_BLOCKS = 12;
/** How long a block revealed from a search keeps its mark. */
const FOUND_MS = 2_400;

const RETRY_REASON: Record<string, string> = { overloaded: "API overloaded", rate_limit: "rate limited", server_error: "server error", authentication_failed: "login rejected" };

export function retryReason(error: string | null): string {
  if (!error) return "connection problem";
  for (const [k, v] of Object.entries(RETRY_REASON)) if (error.includes(k)) return v;
  return "connection problem";
}

/** Sub-calls of every call: how many calls name it as their parent. */
function subCallCounts(tools: Record<string, ToolCall>): Record<string, number> {
  const out: Record<string, number> = {};
  for (const t of Object.values(tools)) if (t.parentId) out[t.parentId] = (out[t.parentId] ?? 0) + 1;
  return out;
}

/** The agent calls under which files were edited. */
function editParents(tools: Record<string, ToolCall>): Set<string | null> {
  return new Set(Object.values(tools).filter((t) => t.parentId && ["Edit", "MultiEdit", "Write", "NotebookEdit"].includes(t.name)).map((t) => t.parentId));
}

/** Index of the last block that edited files (an edit block, or an agent whose sub-calls edited), or -1. */
function lastEditIndex(blocks: readonly Block[], editedUnder: ReadonlySet<string | null>): number {
  for (let i = blocks.length - 1; i >= 0; i--) {
    const b = blocks[i];
    if (b.kind === "tools" && (b.category === "edit" || (b.category === "agent" && b.tools.some((t) => editedUnder.has(t.id))))) return i;
  }
  return -1;
}

/**
 * The record as the composer and the task panel see it: the same object until a field besides the
 * items changes or the chat gets its first item, so a streaming reply does not draw them again.
 */
export function useRecordBesideItems(chat: ChatModel): ChatModel {
  const kept = useRef(chat);
  if (kept.current !== chat && !sameBesideItems(kept.current, chat)) kept.current = chat;
  return kept.current;
}

function sameBesideItems(a: ChatModel, b: ChatModel): boolean {
  if (a.items.length > 0 !== b.items.length > 0) return false;
  const keys = Object.keys(b) as Array<keyof ChatModel>;
  return keys.length === Object.keys(a).length && keys.every((k) => k === "items" || k === "seq" || a[k] === b[k]);
}

const QuietComposer = memo(Composer);
const QuietTasks = memo(BackgroundTasks);
const QuietFolder = memo(FolderButton);

function StatusLine({ chat, sessionId }: { chat: ChatModel; sessionId: string }) {
  const [now, setNow] = useState(Date.now());
  useEffect(() => {
    const t = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(t);
  }, []);
  const turn = chat.turn!;
  const tokens = turn.tokens + turn.msgTokens;
  const word = chat.interrupting ? "Stopping" : turn.thinking ? "Thinking" : "Working";
  const stuck = chat.interrupting && chat.interruptedAt != null && now - chat.interruptedAt >= 5000;
  const retry = chat.apiRetry;
  return (
    <div className="chat-working" aria-live="polite" data-testid="chat-working">
      <span className="chat-spinner" aria-hidden />
      <span className="chat-working-word">{word}</span> {turnElapsed(now - turn.startedAt)}
      {tokens > 0 && ` · ${turnTokens(tokens)} tokens`}
      {retry && ` · Retrying — ${retryReason(retry.error)}, attempt ${retry.attempt}${retry.max ? ` of ${retry.max}` : ""}…`}
      <span className="chat-spacer" />
      {stuck ? (
        <button type="button" className="chat-btn" title="Stop Claude and everything it started, then resume the conversation" onClick={() => void ops.forceRestart(sessionId)}>
          Force restart
        </button>
      ) : (
        <span className="chat-working-hint">
          <kbd>esc</kbd> to stop
        </span>
      )}
    </div>
  );
}

export function ChatView({ sessionId, active, focused }: Props) {
  const chat = ops.useChat(sessionId, active);
  const meta = ops.useChatMeta(sessionId, active);
  const session = useWorkspaceState((s) => s.sessions.find((x) => x.id === sessionId));
  const drawerOpen = useDrawer((s) => s.drawers[sessionId]?.open ?? false);
  const entry = agentEntry((session?.chatAgent as string | undefined) ?? null);
  const isClaude = entry.id === "claude";
  const agent = entry.label;
  const program = isClaude ? "Claude Code" : entry.label;
  const folder = chat.cwd ?? session?.chatCwd ?? session?.cwd ?? null;
  const shownFolder = session?.chatCwd ?? chat.cwd ?? session?.cwd ?? null;
  const working = chat.phase === "working";
  const signInCard = ops.useSignIn((s) => s.cards[sessionId]);
  const signInAccounts = useSignInChoices(sessionId, isClaude && chat.authRequired ? (session?.workspaceId ?? null) : null);
  const quietChat = useRecordBesideItems(chat);

  useEffect(() => {
    if (!active) return;
    ops.setChatViewOnScreen(sessionId, true);
    return () => ops.setChatViewOnScreen(sessionId, false);
  }, [active, sessionId]);

  // An agent starts only while its chat is on screen.
  useEffect(() => {
    if (active && chat.phase === "idle" && session) void ops.startChat(sessionId);
  }, [active, chat.phase, sessionId, session]);

  const built = useRef<BuiltBlocks | null>(null);
  const blocks = useMemo(() => (built.current = rebuildBlocks(built.current, chat.items, chat.tools)).blocks, [chat.items, chat.tools]);
  const todo = useMemo(() => todoList(todoCalls(blocks)), [blocks]);
  const lastTodo = useMemo(() => {
    for (let i = blocks.length - 1; i >= 0; i--) {
      const b = blocks[i];
      if (b.kind === "tools" && b.category === "todo") return i;
    }
    return -1;
  }, [blocks]);
  const subCalls = useMemo(() => subCallCounts(chat.tools), [chat.tools]);
  const editedUnder = useMemo(() => editParents(chat.tools), [chat.tools]);
  const lastEdit = useMemo(() => lastEditIndex(blocks, editedUnder), [blocks, editedUnder]);

  // ---- Window and scrolling ----
  const scroller = useRef<HTMLDivElement>(null);
  const [win, setWin] = useState<WindowState>(initialWindow);
  const [following, setFollowing] = useState(true);
  const last = useRef({ top: 0, height: 0 });
  const total = blocks.length;
  const start = windowStart(win, total);
  const hidden = earlierCount(win, total);
  const keepFrom = useRef<{ height: number; top: number } | null>(null);

  const toEnd = useCallback((smooth = false) => {
    const el = scroller.current;
    if (!el) return;
    el.scrollTo?.({ top: el.scrollHeight, behavior: smooth ? "smooth" : "auto" });
    if (!el.scrollTo) el.scrollTop = el.scrollHeight;
  }, []);

  // The keys of the blocks on screen: the same array while only their contents change, as when a
  // reply streams in, so what depends on which blocks are there doesn't run for every word.
  const keys = useRef<string[]>([]);
  const shownKeys = useMemo(() => {
    const next = blocks.slice(start).map((b, j) => blockKey(b, start + j));
    if (next.length !== keys.current.length || next.some((k, i) => k !== keys.current[i])) keys.current = next;
    return keys.current;
  }, [blocks, start]);

  // A new block is brought into view before its entrance is looked at. A block that only grows (a
  // streaming reply, a tool's output) is followed by the resize observer below, once per frame after
  // the browser's own layout: scrolling from here would force a layout for every streamed word.
  useLayoutEffect(() => {
    if (following) toEnd();
  }, [following, toEnd, shownKeys, chat.asks, chat.turn?.thinking, chat.authRequired, chat.errorKind, chat.phase, chat.bgTasks, active]);

  useEffect(() => {
    const el = scroller.current;
    if (!el || typeof ResizeObserver === "undefined") return;
    const ro = new ResizeObserver(() => following && toEnd());
    ro.observe(el);
    const col = el.firstElementChild;
    if (col) ro.observe(col);
    return () => ro.disconnect();
  }, [following, toEnd]);

  useLayoutEffect(() => {
    const k = keepFrom.current;
    const el = scroller.current;
    if (!k || !el) return;
    el.scrollTop = k.top + (el.scrollHeight - k.height);
    keepFrom.current = null;
  }, [start]);

  const onScroll = () => {
    const el = scroller.current;
    if (!el) return;
    const next = followAfterScroll(following, last.current, el);
    last.current = { top: el.scrollTop, height: el.scrollHeight };
    if (next !== following) setFollowing(next);
    if (!next) setWin((w) => pinWindow(w, total));
    else if (win.pinned != null && distanceToEnd(el) <= STICK_PX) setWin((w) => unpinWindow(w, total));
  };

  const earlier = () => {
    const el = scroller.current;
    if (el) keepFrom.current = { height: el.scrollHeight, top: el.scrollTop };
    setWin((w) => showEarlier(pinWindow(w, total), total));
  };

  // ---- Search reveal ----
  const reveal = useReveal((s) => s.pending[sessionId]);
  // The mark's own timer: the reveal is dropped as soon as it is found, which ends this effect's run.
  const [found, markFound] = useMoment<string>(FOUND_MS);
  useEffect(() => {
    if (!reveal) return;
    const i = findRevealBlock(blocks, reveal);
    if (i < 0) return;
    useReveal.getState().done(sessionId);
    setFollowing(false);
    setWin((w) => windowFor(i, pinWindow(w, blocks.length), blocks.length));
    const key = blockKey(blocks[i], i);
    markFound(key);
    requestAnimationFrame(() => scroller.current?.querySelector(`[data-key="${CSS.escape(key)}"]`)?.scrollIntoView?.({ block: "center" }));
  }, [reveal, blocks, sessionId, markFound]);

  // ---- Keys and focus ----
  const pane = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!active) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== "Escape" || e.defaultPrevented || !working || !focused) return;
      if (!pane.current?.contains(document.activeElement)) return;
      e.preventDefault();
      void ops.interruptTurn(sessionId);
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [active, working, focused, sessionId]);

  const asksBefore = useRef(chat.asks.length);
  useEffect(() => {
    if (chat.asks.length < asksBefore.current && focused) {
      const a = document.activeElement;
      if (!a || a === document.body || pane.current?.contains(a)) pane.current?.querySelector<HTMLTextAreaElement>(".chat-input")?.focus();
    }
    asksBefore.current = chat.asks.length;
  }, [chat.asks.length, focused]);

  const onColumnClick = (e: React.MouseEvent) => {
    if (e.button !== 0) return;
    const t = e.target as HTMLElement;
    if (t.closest("button, a, input, textarea, select, [contenteditable=true]")) return;
    if (window.getSelection()?.toString()) return;
    pane.current?.querySelector<HTMLTextAreaElement>(".chat-input")?.focus();
  };

  const quote = useCallback((text: string) => ops.insertIntoComposer(sessionId, quoteText(text)), [sessionId]);
  const undo = useCallback((item: UserItem) => item.uuid && void ops.undoToMessage(sessionId, item.uuid), [sessionId]);
  const retry = useCallback((item: UserItem) => void ops.retryMessage(sessionId, item.id), [sessionId]);

  const toolCtxBase = useMemo(
    () => ({
      folder,
      working,
      isClaude,
      onReview: () => folder && emitPageEvent("open-changes", { cwd: folder }),
      onBackground: (id: string) => void ops.sendToBackground(sessionId, id),
      onOpenBoard: (task: number | null) => emitPageEvent("open-tasks", { workspaceId: session?.workspaceId, task }),
    }),
    [folder, working, isClaude, sessionId, session?.workspaceId],
  );
  const ctxCache = useRef(new Map<string, ToolContext>());
  const toolCtx = (b: Extract<Block, { kind: "tools" }>, i: number): ToolContext => {
    const subs = subCalls[b.tools[0].id] ?? 0;
    const last = i === lastTodo;
    const key = `${b.id}`;
    const prev = ctxCache.current.get(key);
    const todoRef = last ? todo : null;
    if (prev && prev.folder === toolCtxBase.folder && prev.working === working && prev.subCalls === subs && prev.todo.last === last && prev.todo.list === todoRef && prev.onReview === toolCtxBase.onReview) return prev;
    const next: ToolContext = { ...toolCtxBase, subCalls: subs, todo: { list: todoRef, last } };
    ctxCache.current.set(key, next);
    return next;
  };

  const exitToTerminal = () => void ops.exitChatToTerminal(sessionId, false);
  const exited = chat.phase === "exited";
  const empty = blocks.length === 0 && chat.asks.length === 0 && !chat.authRequired;
  const board = useBoard(empty ? boardRootOf(session?.workspaceId) : null);
  useBlockEntrance(scroller, shownKeys);

  return (
    <div
      ref={pane}
      className="chat-view"
      data-testid="chat-view"
      data-session-id={sessionId}
      onMouseDown={() => {
        useWorkspaceState.getState().focusSession(sessionId);
        useDrawer.getState().setFocus(sessionId, "chat");
      }}
    >
      <div className="chat-folderbar">
        <QuietFolder sessionId={sessionId} folder={shownFolder} hasItems={chat.items.length > 0} />
        <span className="chat-spacer" />
        <button type="button" className={`chat-chip${drawerOpen ? " is-on" : ""}`} aria-pressed={drawerOpen} title={`Peek at the terminal (${shortcutLabel("chatDrawer")})`} onClick={() => useDrawer.getState().toggle(sessionId)}>
          ⌨
        </button>
        <button type="button" className="chat-chip" title={`Exit ${agent} — back to the terminal (/exit, ${shortcutLabel("toggleChat")})`} onClick={exitToTerminal}>
          Exit {agent}
        </button>
      </div>
      <div ref={scroller} className="chat-scroll" onScroll={onScroll} onMouseUp={onColumnClick} data-testid="chat-scroll">
        <div className="chat-col">
          {empty && (
            <div className="chat-empty">
              <div className="chat-empty-mark" aria-hidden>✳</div>
              <h2>{chat.phase === "starting" ? `Starting ${agent}…` : `What should ${agent} do?`}</h2>
              <div className="chat-empty-sub">
                {program}
                {folder ? ` in ${tildify(shownFolder ?? folder)}` : ""}
              </div>
              <div className="chat-starters">
                {[boardStarter(board.board), ...STARTERS].map(([label, text]) => (
                  <button key={label} type="button" className="chat-starter" onClick={() => ops.insertIntoComposer(sessionId, text)}>
                    {label}
                  </button>
                ))}
              </div>
            </div>
          )}
          {hidden > 0 && (
            <button type="button" className="chat-link chat-earlier" onClick={earlier}>
              Show {hidden} earlier
            </button>
          )}
          {blocks.slice(start).map((b, j) => {
            const i = start + j;
            // Replies mounted far from the end put their Markdown off until the page is idle, while the
            // view follows the end (which keeps it in place as they grow) and no reveal is under way.
            const later = following && !reveal && found == null && i < total - EAGER_BLOCKS;
            const key = blockKey(b, i);
            const undoable = b.kind === "user" && b.item.kind === "user" && isClaude && !!b.item.uuid && lastEdit > i;
            return (
              <Entry
                key={key}
                entryKey={key}
                block={b}
                found={found === key}
                later={later}
                undo={undoable}
                working={working}
                ctx={b.kind === "tools" ? toolCtx(b, i) : null}
                workspaceId={session?.workspaceId ?? null}
                onUndo={undo}
                onRetry={retry}
                onQuote={quote}
              />
            );
          })}
          {chat.asks.map((a, i) => (
            <AskCard key={a.requestId} ask={a} first={i === 0} folder={folder} onAnswer={(ans) => void ops.answerAsk(sessionId, a.requestId, ans)} />
          ))}
          {chat.authRequired && (
            <SignInCard
              agent={agent}
              isClaude={isClaude}
              step={signInStep(signInCard)}
              error={signInCard?.step === "error" ? signInCard.error : null}
              otherAccounts={signInAccounts}
              agentSignIn={entry.signIn}
              onLogin={() => void ops.signIn(sessionId)}
              onCancel={() => ops.dismissSignIn(sessionId)}
              onOpenAgain={() => signInCard?.step === "browser" && signInCard.automaticUrl && openWebLink(signInCard.automaticUrl)}
              onOpenManual={() => signInCard?.step === "browser" && signInCard.manualUrl && openWebLink(signInCard.manualUrl)}
              onUseAccount={(key) => {
                const chosen = signInAccounts.find((a) => a.key === key);
                if (chosen && session?.workspaceId) void ops.useSignedInAccount(sessionId, session.workspaceId, key, chosen.email);
              }}
              onConsole={() => void ops.signIn(sessionId, true)}
              onCode={(code) => void ops.sendSignInCode(sessionId, code)}
            />
          )}
          {chat.turn && chat.asks.length === 0 && <StatusLine chat={chat} sessionId={sessionId} />}
          {exited && (
            <div className="chat-exited">
              <ExitedNewChat sessionId={sessionId} errorKind={chat.errorKind} folder={folder} terminalFolder={session?.cwd ?? null} />
              {chat.errorKind === "no-claude" && (
                <button type="button" className="chat-btn" onClick={() => void ops.typeAgentInstallCommand(sessionId)}>
                  Install {program}
                </button>
              )}
              <button type="button" className="chat-btn is-primary" onClick={() => void ops.restartChat(sessionId)}>
                {chat.errorKind === "no-claude" ? "Try again" : `Restart ${agent}`}
              </button>
            </div>
          )}
        </div>
      </div>
      <button type="button" className={`chat-jump${following ? " is-hidden" : ""}`} title="Jump to latest" aria-label="Jump to latest" inert={following || undefined} onClick={() => (setFollowing(true), setWin((w) => unpinWindow(w, total)), toEnd(true))}>
        ↓
      </button>
      <QuietTasks sessionId={sessionId} chat={quietChat} shown={active} />
      {session && <ChatBanners chatId={sessionId} chat={chat} workspaceId={session.workspaceId} isClaude={isClaude} pane={pane} />}
      {session && (
        <QuietComposer sessionId={sessionId} chat={quietChat} meta={meta} agent={agent} isClaude={isClaude} folder={folder} terminalFolder={session.cwd ?? null} workspaceId={session.workspaceId} focused={focused && active} shown={active} />
      )}
    </div>
  );
}

interface EntryProps {
  entryKey: string;
  block: Block;
  found: boolean;
  later: boolean;
  undo: boolean;
  working: boolean;
  ctx: ToolContext | null;
  workspaceId: string | null;
  onUndo: (item: UserItem) => void;
  onRetry: (item: UserItem) => void;
  onQuote: (text: string) => void;
}

// One block of the column; while a reply streams, all but the streaming one are skipped here.
const Entry = memo(function Entry({ entryKey, block: b, found, later, undo, working, ctx, workspaceId, onUndo, onRetry, onQuote }: EntryProps) {
  return (
    <div data-key={entryKey} data-kind={b.kind} className={`chat-entry${found ? " chat-found" : ""}`}>
      {b.kind === "user" && b.item.kind === "user" ? (
        <UserBlock item={b.item} undo={undo} working={working} onUndo={onUndo} onRetry={onRetry} onQuote={onQuote} />
      ) : b.kind === "text" && b.item.kind === "text" ? (
        <ReplyBlock item={b.item} later={later} onQuote={onQuote} />
      ) : b.kind === "notice" && b.item.kind === "notice" ? (
        b.item.limit ? <LimitCard item={b.item} limit={b.item.limit} workspaceId={workspaceId} /> : <NoticeBlock item={b.item} />
      ) : b.kind === "tools" && ctx ? (
        <ToolsBlock block={b} ctx={ctx} />
      ) : null}
    </div>
  );
});

function signInStep(card: ReturnType<typeof ops.useSignIn.getState>["cards"][string] | undefined): SignInStep {
  if (!card || card.step === "done") return "idle";
  return card.step === "working" ? "starting" : card.step;
}

function blockKey(b: Block, i: number): string {
  return b.kind === "tools" ? `tools:${b.id}` : b.item.id || `b${i}`;
}
