// The composer at the bottom of a chat: the growing message field with slash and @-file suggestions,
// waiting pictures, the resume picker, and the row of controls with the send (or stop) button.
import { useCallback, useEffect, useRef, useState } from "react";
import { onPageEvent } from "../../lib/events";
import { invoke } from "../../ipc/bridge";
import { opensOnArrow } from "../../common/Popover";
import { Switch } from "../../common/controls";
import { request as confirm } from "../../common/confirm";
import { toast } from "../../common/toasts";
import { usePrompts } from "../../library/promptLibrary";
import { fillBeforeUse } from "../../library/fillBeforeUse";
import { useWorkspaceState } from "../../state/workspaceState";
import { tildify } from "../../lib/paths";
import { takeTypeAheadText } from "../../lib/typeAhead";
import type { ChatModel, ChatMeta } from "../model";
import { useBypassReason } from "../bypass";
import { ResumePicker } from "./ResumePicker";
import { BranchChip, EffortChip, UsageGauge } from "./ComposerChips";
import { McpPopover } from "./McpPopover";
import { AccountPopover } from "./AccountPopover";
import { ChatPicker, type PickRow } from "./ChatPicker";
import { composerPlaceholder } from "./Cards";
import { enterAllows } from "../model";
import { appendText, applyMention, mentionAt, modeChipLabel, modelName, modelPick, permissionModes, type ModelFamily, sendButton, slashQuery, slashSuggestions, type Mention, type Suggestion } from "./composer";
import { collectImages, dataUrl, pastedImagePaths, type Attachment } from "./images";
import * as ops from "./ops";

interface Props {
  sessionId: string;
  chat: ChatModel;
  meta: ChatMeta | undefined;
  agent: string;
  isClaude: boolean;
  folder: string | null;
  terminalFolder: string | null;
  workspaceId: string;
  focused: boolean;
  /** The chat is on screen. */
  shown: boolean;
}

const MAX_FIELD_PX = 220;

/** Runs `run` once what is rendered now is on screen (two frames on); answers its cancel. */
function afterDrawn(run: () => void): () => void {
  let second = 0;
  const first = requestAnimationFrame(() => (second = requestAnimationFrame(run)));
  return () => (cancelAnimationFrame(first), cancelAnimationFrame(second));
}

export function Composer({ sessionId, chat, meta, agent, isClaude, folder, terminalFolder, workspaceId, focused, shown }: Props) {
  const [text, setText] = useState("");
  const [pictures, setPictures] = useState<Attachment[]>([]);
  const [resumeOpen, setResumeOpen] = useState(false);
  const [slashDismissed, setSlashDismissed] = useState(false);
  const [mentionDismissed, setMentionDismissed] = useState<number | null>(null);
  const [files, setFiles] = useState<{ key: string; list: Suggestion[] }>({ key: "", list: [] });
  const [sel, setSel] = useState(0);
  const [caret, setCaret] = useState(0);
  const field = useRef<HTMLTextAreaElement>(null);
  const twin = useRef<HTMLTextAreaElement>(null);
  const prompts = usePrompts((s) => s.prompts);
  const ask = chat.asks[0] ?? null;
  const working = chat.phase === "working";

  // ---- Suggestions ----
  const sq = slashDismissed ? null : slashQuery(text);
  const mention: Mention | null = sq == null ? mentionAt(text.slice(0, caret)) : null;
  const mentionKey = mention && mention.at !== mentionDismissed ? `${mention.at}:${mention.query}` : "";
  useEffect(() => {
    if (!text.startsWith("/")) setSlashDismissed(false);
  }, [text]);
  useEffect(() => {
    if (!mentionKey || !mention) return;
    let live = true;
    const t = setTimeout(() => {
      ops
        .fileSuggestions(sessionId, mention.query)
        .then((list) => live && setFiles({ key: mentionKey, list: list.map((path) => ({ kind: "file", key: `f:${path}`, label: path, path, folder: path.endsWith("/") })) }))
        .catch(() => live && setFiles({ key: mentionKey, list: [] }));
    }, 120);
    return () => {
      live = false;
      clearTimeout(t);
    };
    // The mention's key holds its place and query.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [mentionKey, sessionId]);
  const suggestions: Suggestion[] =
    sq != null ? slashSuggestions(sq, prompts, meta?.commands ?? []) : mentionKey && files.key === mentionKey ? files.list : [];
  const at = Math.min(sel, Math.max(0, suggestions.length - 1));
  useEffect(() => setSel(0), [sq, mentionKey]);

  const focusField = useCallback((end = false) => {
    const el = field.current;
    if (!el) return;
    el.focus();
    if (end) el.setSelectionRange(el.value.length, el.value.length);
  }, []);

  const take = (sg: Suggestion) => {
    if (sg.kind === "prompt") {
      setSlashDismissed(true);
      void fillBeforeUse(sg.label, sg.body).then((filled) => {
        setText(filled ?? "");
        focusField(true);
      });
      return;
    } else if (sg.kind === "command") {
      setText(`/${sg.name} `);
      setSlashDismissed(true);
    } else if (mention) {
      const next = applyMention(text, caret, mention, sg.path);
      setText(next.text);
      setCaret(next.caret);
      requestAnimationFrame(() => field.current?.setSelectionRange(next.caret, next.caret));
    }
    focusField();
  };

  // ---- Growing field ----
  useEffect(() => {
    const el = field.current;
    const t = twin.current;
    if (!el || !t) return;
    t.style.width = `${el.clientWidth}px`;
    t.value = text || " ";
    el.style.height = `${Math.min(MAX_FIELD_PX, t.scrollHeight)}px`;
    el.style.overflowY = t.scrollHeight > MAX_FIELD_PX ? "auto" : "hidden";
  }, [text]);

  // When the composer was first drawn: keys typed before then were typed unseen, however late the
  // page reads them (it is busy while it starts).
  const drawnAt = useRef(Infinity);
  useEffect(() => afterDrawn(() => void (drawnAt.current = performance.now())), []);
  useEffect(() => {
    if (!focused) return;
    // An answer of this chat's request that the window brought into view keeps the keyboard
    // (sessions/waiting.ts): the chat may take the focus only after it did, while the stage settles.
    const held = document.activeElement;
    const answering = !!held?.closest('[data-testid="chat-ask"]') && !!field.current?.closest('[data-testid="chat-view"]')?.contains(held);
    if (!answering) focusField();
    // Keys typed while the page started stay held until the composer has been drawn, then land in
    // it as text, their Enter a line break: nothing is sent that the user hasn't seen here.
    return afterDrawn(() => {
      const ahead = takeTypeAheadText();
      const el = field.current;
      if (!ahead || !el) return;
      // Into the field at once: a key typed next reads its value from there.
      const next = el.value + ahead;
      el.value = next;
      el.setSelectionRange(next.length, next.length);
      setText(next);
    });
  }, [focused, focusField]);

  // ---- Pictures ----
  const addImages = useCallback(
    async (sources: Array<{ file?: Blob; name?: string; path?: string }>) => {
      const r = await collectImages(sources, pictures.length);
      if (r.added.length) setPictures((p) => [...p, ...r.added].slice(0, 8));
      if (r.pathsForText.length) setText((t) => appendText(t, r.pathsForText.join(" ")));
      if (r.lines.length) toast.warning(r.lines.length === 1 ? "An image wasn't attached" : `${r.lines.length} images weren't attached`, r.lines.join("\n"));
      focusField(true);
    },
    [pictures.length, focusField],
  );

  useEffect(() => {
    const offs = [
      // Text to send is the engine's to send; this takes what is only to be put in.
      onPageEvent<{ sessionId?: string; text?: string; send?: boolean }>("chat-insert", (d) => {
        if (d.sessionId !== sessionId || typeof d.text !== "string" || d.send === true) return;
        setText((t) => appendText(t, d.text!));
        requestAnimationFrame(() => focusField(true));
      }),
      onPageEvent<{ sessionId?: string; paths?: string[] }>("chat-attach", (d) => {
        if (d.sessionId === sessionId && Array.isArray(d.paths)) void addImages(d.paths.map((path) => ({ path })));
      }),
      onPageEvent<{ sessionId?: string }>("chat-resume", (d) => {
        if (d.sessionId === sessionId && folder) setResumeOpen(true);
      }),
    ];
    return () => offs.forEach((o) => o());
  }, [sessionId, folder, addImages, focusField]);

  const onPaste = (e: React.ClipboardEvent) => {
    const files = [...e.clipboardData.files].filter((f) => f.type.startsWith("image/"));
    if (files.length) {
      e.preventDefault();
      void addImages(files.map((f) => ({ file: f, name: f.name || "Pasted image" })));
      return;
    }
    const list = e.clipboardData.getData("text/uri-list") || e.clipboardData.getData("text/plain");
    const paths = list ? pastedImagePaths(list) : null;
    if (paths) {
      e.preventDefault();
      void addImages(paths.map((path) => ({ path })));
    }
  };

  const pickImages = async () => {
    try {
      const chosen = await invoke<string[] | string | null>("plugin:dialog|open", {
        options: { title: "Attach images", multiple: true, directory: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "gif", "webp", "heic", "heif", "tif", "tiff", "bmp"] }] },
      });
      const paths = Array.isArray(chosen) ? chosen : typeof chosen === "string" ? [chosen] : [];
      if (paths.length) void addImages(paths.map((path) => ({ path })));
    } catch {
      // A closed or failed dialog attaches nothing.
    }
  };

  // ---- Sending ----
  const send = () => {
    const body = text;
    const pics = pictures;
    if (body.trim() === "" && pics.length === 0) return;
    setText("");
    setPictures([]);
    setSlashDismissed(false);
    if (ask && pics.length === 0) {
      void ops.answerAsk(sessionId, ask.requestId, { kind: "reply", text: body.trim() });
      return;
    }
    void ops.sendFromComposer(sessionId, body, pics).then((sent) => {
      if (!sent && field.current && field.current.value === "") {
        setText(body);
        setPictures(pics);
      }
    });
  };

  const onKey = (e: React.KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing) return;
    if (suggestions.length > 0) {
      if (e.key === "ArrowDown" || e.key === "ArrowUp") {
        e.preventDefault();
        setSel((at + (e.key === "ArrowDown" ? 1 : suggestions.length - 1)) % suggestions.length);
        return;
      }
      if (e.key === "Enter" || e.key === "Tab") {
        e.preventDefault();
        take(suggestions[at]);
        return;
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        if (sq != null) setSlashDismissed(true);
        else if (mention) setMentionDismissed(mention.at);
        return;
      }
    }
    // An Enter typed before the composer was drawn is a line break, as Shift+Enter is.
    if (e.key === "Enter" && !e.shiftKey && !e.altKey && e.nativeEvent.timeStamp >= drawnAt.current) {
      e.preventDefault();
      if (text.trim() === "" && pictures.length === 0 && ask && enterAllows(ask)) {
        void ops.answerAsk(sessionId, ask.requestId, { kind: "allow" });
        return;
      }
      send();
    }
  };

  // ---- Controls ----
  const button = sendButton(working, text, pictures.length, !!ask);
  const modeBtn = useRef<HTMLButtonElement>(null);
  const modelBtn = useRef<HTMLButtonElement>(null);
  const moreBtn = useRef<HTMLButtonElement>(null);
  const mode = chat.permissionMode;
  const noBypass = useBypassReason(isClaude);
  const models = meta?.models ?? [];
  // The agent names its model only once its first turn starts; until then the chosen one shows.
  const chosenModel = useWorkspaceState((s) => (s.sessions.find((x) => x.id === sessionId)?.chatModel as string | undefined) ?? null);
  const currentModel = chat.model ?? chosenModel ?? (models.some((m) => m.value === "default") ? "default" : null);

  const newConversation = async () => {
    if (chat.items.length > 0) {
      const where = terminalFolder ? ` in ${tildify(terminalFolder)}` : "";
      const ok = await confirm({
        title: "Start a new conversation?",
        message: isClaude
          ? `Claude starts fresh${where}. This conversation stays in Claude Code's history — \`claude --resume\` in a terminal brings it back.`
          : `${agent} starts fresh${where}. This conversation stays in ${agent}'s history.`,
        confirmLabel: "New conversation",
      });
      if (!ok) return;
    }
    void ops.newConversation(sessionId);
  };
  const [pop, setPop] = useState<"mode" | "model" | "more" | "mcp" | "account" | null>(null);
  const closePop = useCallback(() => setPop(null), []);
  const toggle = (which: NonNullable<typeof pop>) => () => setPop((p) => (p === which ? null : which));
  const fast = useWorkspaceState((s) => s.sessions.find((x) => x.id === sessionId)?.chatFast === true);
  const pick = modelPick(models, currentModel);
  const modeNow = mode === "manual" || !mode ? "default" : mode;
  const modeRows: PickRow[] = permissionModes(mode, noBypass).map((m) => ({
    key: m.value,
    label: m.label,
    hint: m.hint,
    checked: modeNow === m.value,
    danger: m.danger,
    disabled: m.disabled,
    run: () => void ops.setChatMode(sessionId, m.value),
  }));
  const modelRows: PickRow[] = pick.rows.map((m) => ({
    key: m.value,
    label: m.name,
    hint: m.description || undefined,
    icon: <ModelIcon family={m.family} />,
    checked: m.checked,
    disabled: m.disabled,
    run: () => void ops.setChatModel(sessionId, m.value),
  }));
  const moreRows: PickRow[] = [
    { key: "attach", label: "Attach images…", hint: "Pick pictures to send — or paste or drop them", run: () => void pickImages() },
    { key: "new", label: "New conversation", hint: "Start fresh in the terminal's folder", run: () => void newConversation() },
    { key: "resume", label: "Resume a conversation…", hint: "Continue an earlier one from this folder", disabled: !folder, testId: "chat-menu-resume", run: () => setResumeOpen(true) },
    { key: "restart", label: `Restart ${agent}`, hint: "Reload this conversation in a new process", run: () => void ops.restartChat(sessionId) },
    ...(isClaude
      ? [
          { key: "mcp", label: "MCP servers", hint: "Connected tools — reconnect or turn off", testId: "chat-menu-mcp", run: () => setPop("mcp") },
          { key: "account", label: "Claude account…", hint: "Go on with another account, or add one", testId: "chat-menu-account", run: () => setPop("account") },
        ]
      : []),
  ];

  const claudeSession = chat.sessionId ?? (useWorkspaceState.getState().sessions.find((s) => s.id === sessionId)?.claudeSessionId ?? null);

  return (
    <div className="chat-composer" data-testid="chat-composer">
      {resumeOpen && folder && (
        <ResumePicker
          workspaceId={workspaceId}
          cwd={folder}
          currentSessionId={claudeSession}
          openElsewhere={ops.openElsewhere(sessionId, workspaceId)}
          onResume={(id) => void ops.resumeInChat(sessionId, id, folder)}
          onClose={() => setResumeOpen(false)}
        />
      )}
      {suggestions.length > 0 && (
        <div className="chat-suggest" role="listbox">
          {sq != null ? (
            <>
              {suggestions.some((s) => s.kind === "prompt") && <div className="chat-suggest-group">Saved prompts</div>}
              {suggestions.filter((s) => s.kind === "prompt").map((s) => <SuggestRow key={s.key} s={s} sel={suggestions[at] === s} onPick={() => take(s)} />)}
              {suggestions.some((s) => s.kind === "command") && <div className="chat-suggest-group">Commands</div>}
              {suggestions.filter((s) => s.kind === "command").map((s) => <SuggestRow key={s.key} s={s} sel={suggestions[at] === s} onPick={() => take(s)} />)}
            </>
          ) : (
            <>
              <div className="chat-suggest-group">Files</div>
              {suggestions.map((s) => <SuggestRow key={s.key} s={s} sel={suggestions[at] === s} onPick={() => take(s)} />)}
            </>
          )}
          <div className="chat-suggest-foot">
            <kbd>↑</kbd> <kbd>↓</kbd> to move · <kbd>↵</kbd> to pick · <kbd>esc</kbd> to close
          </div>
        </div>
      )}
      {pictures.length > 0 && (
        <div className="chat-waiting-images" data-testid="chat-waiting-images">
          {pictures.map((p, i) => (
            <div key={i} className="chat-waiting-image">
              <img src={p.thumb ?? dataUrl(p)} alt={p.name ?? ""} />
              <button type="button" aria-label="Remove image" title="Remove image" onClick={() => setPictures((ps) => ps.filter((_, j) => j !== i))}>×</button>
            </div>
          ))}
        </div>
      )}
      <div className="chat-field">
        <textarea
          ref={field}
          className="chat-input"
          data-testid="chat-input"
          aria-label={`Message ${agent}`}
          placeholder={ask ? composerPlaceholder(ask) : `Message ${agent} — / for prompts, @ for files`}
          rows={1}
          value={text}
          onChange={(e) => (setText(e.target.value), setCaret(e.target.selectionStart ?? e.target.value.length))}
          onSelect={(e) => setCaret((e.target as HTMLTextAreaElement).selectionStart ?? 0)}
          onKeyDown={onKey}
          onPaste={onPaste}
        />
        <textarea ref={twin} className="chat-input chat-input-twin" aria-hidden tabIndex={-1} rows={1} readOnly />
      </div>
      <div className="chat-controls">
        <button
          ref={modeBtn}
          type="button"
          className={`chat-chip chat-mode-chip${mode === "bypassPermissions" ? " is-danger" : ""}${pop === "mode" ? " is-on" : ""}`}
          title="Permission mode — what Claude may do without asking"
          data-testid="chat-mode"
          onClick={toggle("mode")}
          onKeyDown={opensOnArrow(() => setPop("mode"))}
        >
          {modeChipLabel(mode)}
        </button>
        <ChatPicker anchor={modeBtn} open={pop === "mode"} onClose={closePop} title="Permission mode" rows={modeRows} testId="chat-mode-pop" />
        {models.length > 0 ? (
          <button
            ref={modelBtn}
            type="button"
            className={`chat-chip chat-model-chip${pop === "model" ? " is-on" : ""}`}
            title="Model"
            data-testid="chat-model"
            onClick={toggle("model")}
            onKeyDown={opensOnArrow(() => setPop("model"))}
          >
            {modelName(currentModel, models)}
            {fast && pick.fastHint && (
              <span className="chat-fast-mark" title="Fast mode is on" aria-label="Fast mode on" data-testid="chat-fast-mark">
                ⚡
              </span>
            )}
          </button>
        ) : (
          <span className="chat-chip chat-model-chip" title="Model">
            {modelName(currentModel, models)}
          </span>
        )}
        <ChatPicker anchor={modelBtn} open={pop === "model"} onClose={closePop} title="Model" rows={modelRows} width={320} testId="chat-model-pop">
          {pick.fastHint && (
            <div className="chat-pick-section">
              <div className="chat-pick-section-head">Speed</div>
              <div className="chat-pick-switch" data-pop-row>
                <span className="chat-pick-text">
                  <span className="chat-pick-label">Fast mode</span>
                  <span className="chat-pick-hint">{pick.fastHint}</span>
                </span>
                <Switch checked={fast} label="Fast mode" testId="chat-fast-switch" onChange={(on) => void ops.setFastMode(sessionId, on)} />
              </div>
            </div>
          )}
        </ChatPicker>
        {isClaude && <EffortChip sessionId={sessionId} models={models} model={currentModel} effort={chat.effort} />}
        {isClaude && <UsageGauge sessionId={sessionId} workspaceId={workspaceId} contextPct={chat.contextPct} />}
        <BranchChip folder={folder} lastTurn={chat.lastTurn} shown={shown} />
        {isClaude && <McpPopover sessionId={sessionId} anchor={moreBtn} open={pop === "mcp"} onClose={closePop} />}
        {isClaude && <AccountPopover sessionId={sessionId} workspaceId={workspaceId} anchor={moreBtn} open={pop === "account"} onClose={closePop} />}
        <button
          ref={moreBtn}
          type="button"
          className={`chat-chip chat-more${pop === "more" ? " is-on" : ""}`}
          title="Conversation"
          aria-label="Conversation"
          data-testid="chat-more"
          onClick={toggle("more")}
          onKeyDown={opensOnArrow(() => setPop("more"))}
        >
          ···
        </button>
        <ChatPicker anchor={moreBtn} open={pop === "more"} onClose={closePop} title="Conversation" rows={moreRows} testId="chat-more-pop" />
        <span className="chat-spacer" />
        {button.kind === "stop" ? (
          <button type="button" className={`chat-send is-morph is-stop${button.busy ? " is-busy" : ""}`} title="Stop (Esc)" aria-label="Stop" data-testid="chat-stop" onClick={() => void ops.interruptTurn(sessionId)}>
            ■
          </button>
        ) : (
          <button type="button" className="chat-send is-morph" title={button.title} aria-label="Send" data-testid="chat-send" disabled={button.disabled} onClick={send}>
            ↑
          </button>
        )}
      </div>
    </div>
  );
}

function SuggestRow({ s, sel, onPick }: { s: Suggestion; sel: boolean; onPick: () => void }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (sel) ref.current?.scrollIntoView?.({ block: "nearest" });
  }, [sel]);
  return (
    <div ref={ref} role="option" aria-selected={sel} className={`chat-suggest-row${sel ? " is-sel" : ""}`} onMouseDown={(e) => e.preventDefault()} onClick={onPick}>
      {s.kind === "prompt" && s.glyph && <span className="chat-suggest-glyph">{s.glyph}</span>}
      <span className="chat-suggest-label">{s.kind === "file" && s.folder ? `${s.label}` : s.label}</span>
      {"hint" in s && s.hint && <span className="chat-suggest-hint">{s.hint}</span>}
    </div>
  );
}

const FAMILY_GLYPH: Record<ModelFamily, string> = { default: "✦", opus: "◆", sonnet: "●", haiku: "▲", other: "○" };

function ModelIcon({ family }: { family: ModelFamily }) {
  return (
    <span className={`chat-model-icon is-${family}`} aria-hidden>
      {FAMILY_GLYPH[family]}
    </span>
  );
}
