// The Library view: saved prompts and shell snippets, searched, edited, imported and exported, and
// sent to a session with their placeholders filled in first.
import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../ipc/errors";
import { emitPageEvent } from "../lib/events";
import { keyLabel } from "../lib/keymap";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { openMenuUnder } from "../common/Menu";
import { useFocusWhenLost } from "../common/focusTrap";
import { readClipboard, writeClipboard } from "../common/clipboard";
import { Highlight } from "../common/PaletteFrame";
import { ensureGitSummary, useGitSummaries } from "../state/gitSummary";
import { useWorkspaceState } from "../state/workspaceState";
import { fillPlaceholders, placeholdersOf, slashName, textParts } from "./placeholders";
import { PlaceholderFields } from "./PlaceholderFields";
import { usePrompts } from "./promptLibrary";
import { useSnippets } from "./snippetLibrary";
import { libraryTarget, promptEntry, rankEntries, snippetEntry, targetLabel, usageText } from "./libraryModel";
import { terminalBeside } from "./delivery";

type Tab = "prompts" | "snippets";

interface EditState {
  id: string | null;
  title: string;
  text: string;
}

const word = (tab: Tab, n: number) => `${n} ${tab === "prompts" ? "prompt" : "snippet"}${n === 1 ? "" : "s"}`;

/** The text with each placeholder shown by its name, or by the value filled in for it. */
function WithHoles({ text, values }: { text: string; values?: Record<string, string> }) {
  return (
    <>
      {textParts(text, values).map((part, i) =>
        "text" in part ? (
          part.text
        ) : (
          <span key={i} className={`library-hole${part.value ? " is-filled" : ""}`} data-tip={part.hole.def.trim() ? `Default: ${part.hole.def.trim()}` : undefined} data-testid="library-hole">
            {part.value || part.hole.name}
          </span>
        ),
      )}
    </>
  );
}

export function Library({ initialTab }: { initialTab: Tab }) {
  const [tab, setTab] = useState<Tab>(initialTab);
  const [search, setSearch] = useState("");
  const [chosen, setChosen] = useState<string | null>(null);
  const [edit, setEdit] = useState<EditState | null>(null);
  const [fill, setFill] = useState<{ values: Record<string, string>; send: boolean } | null>(null);
  const prompts = usePrompts((s) => s.prompts);
  const { snippets, use } = useSnippets();
  const st = useWorkspaceState();
  const searchRef = useRef<HTMLInputElement>(null);
  const rowsRef = useRef<HTMLDivElement>(null);
  // The library's keys are heard inside it; opened with the keyboard nowhere, the search takes it,
  // and takes it back when the edit or fill form it was in closes (Enter then uses what was saved).
  useFocusWhenLost(searchRef, !edit && !fill);
  const ws = st.workspaces.find((w) => w.id === st.focusedWorkspaceId) ?? null;
  const git = useGitSummaries((s) => (ws?.cwd ? s.byFolder[ws.cwd]?.summary : null));

  useEffect(() => {
    void useSnippets.getState().refresh();
    if (ws?.cwd) void ensureGitSummary(ws.cwd, 10_000);
    // On opening only.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEffect(() => setTab(initialTab), [initialTab]);

  const entries = tab === "prompts" ? prompts.map(promptEntry) : snippets.map((s) => snippetEntry(s, use));
  const ranked = useMemo(() => rankEntries(entries, search), [entries, search]);
  const selected = ranked.find((r) => r.entry.id === chosen) ?? ranked[0] ?? null;
  const prompt = tab === "prompts" ? prompts.find((p) => p.id === selected?.entry.id) : undefined;
  const snippet = tab === "snippets" ? snippets.find((s) => s.id === selected?.entry.id) : undefined;
  const text = prompt?.body ?? snippet?.command ?? "";
  const holes = placeholdersOf(text);
  const target = libraryTarget();
  // A snippet is a shell command: beside a chat it runs in the workspace's terminal, or a new one.
  const terminal = tab === "snippets" && target ? terminalBeside(target, st.sessions) : null;
  const tLabel = !target ? "" : tab === "snippets" ? (terminal ? targetLabel(terminal, true) : "a new terminal") : targetLabel(target, true);
  const verb = tab === "prompts" ? "Send" : "Run";
  // The button names the session it goes to: the focused one when it is here, else the newest.
  const goLabel = `${tab === "prompts" ? "Send to" : "Run in"} ${tLabel}`;

  const unsaved = (): boolean => {
    if (!edit) return false;
    if (!edit.id) return !!(edit.title.trim() || edit.text.trim());
    const cur = tab === "prompts" ? prompts.find((p) => p.id === edit.id) : undefined;
    const sn = tab === "snippets" ? snippets.find((s) => s.id === edit.id) : undefined;
    return edit.title !== (cur?.title ?? sn?.name ?? "") || edit.text !== (cur?.body ?? sn?.command ?? "");
  };
  const leaveEdit = async (): Promise<boolean> => {
    if (!unsaved()) return true;
    const name = edit!.title.trim() || (edit!.id ? "this one" : "the new one");
    return request({ title: "Discard your changes?", message: `The edits to “${name}” haven't been saved.`, confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true });
  };
  const guard = async (f: () => void) => {
    if (await leaveEdit()) {
      setEdit(null);
      f();
    }
  };

  const carry = (send: boolean, values: Record<string, string>) => {
    if (!target) return;
    if (st.focusedSessionId !== target.id) st.focusSession(target.id);
    if (prompt) usePrompts.getState().insertIntoActiveSession({ ...prompt, body: fillPlaceholders(prompt.body, values) }, send, target.id);
    if (snippet) void useSnippets.getState().runInActiveSession({ ...snippet, command: fillPlaceholders(snippet.command, values) }, send);
    setFill(null);
    if (ws) emitPageEvent("open-workspace", { id: ws.id });
  };
  const go = (send: boolean) => {
    if (!target) {
      toast.info(tab === "prompts" ? "Nowhere to send it yet" : "Nowhere to run it yet", "Open a workspace with a session first.");
      return;
    }
    if (holes.length && !fill) {
      const folder = (target.agentView === "chat" ? target.chatCwd ?? target.cwd : target.cwd) ?? ws?.cwd ?? "";
      const values: Record<string, string> = {};
      for (const h of holes) {
        if (["folder", "cwd", "dir"].includes(h.name)) values[h.name] = folder;
        else if (h.name === "branch") values[h.name] = git?.branch ?? "";
        else if (h.name === "workspace") values[h.name] = ws?.name ?? "";
        else values[h.name] = h.def;
      }
      setFill({ values, send });
      return;
    }
    carry(send, fill?.values ?? {});
  };

  const saveEdit = async () => {
    if (!edit || !edit.text.trim()) return;
    try {
      if (tab === "prompts") {
        if (edit.id) usePrompts.getState().update(edit.id, { title: edit.title.trim() || "Untitled prompt", body: edit.text });
        else setChosen(usePrompts.getState().create({ title: edit.title, body: edit.text }).id);
      } else if (edit.id) await useSnippets.getState().updateSnippet(edit.id, { name: edit.title.trim() || "Snippet", command: edit.text });
      else setChosen((await useSnippets.getState().createSnippet({ name: edit.title.trim() || "Snippet", command: edit.text, tags: [] })).id);
      setEdit(null);
    } catch (error) {
      toast.error("Couldn't save", errorText(error));
    }
  };
  const remove = async () => {
    if (!selected) return;
    const ok = await request({ title: `Delete “${selected.entry.title.trim() || "this"}”?`, confirmLabel: "Delete", danger: true });
    if (!ok) return;
    if (prompt) usePrompts.getState().remove(prompt.id);
    if (snippet) await useSnippets.getState().deleteSnippet(snippet.id).catch((e) => toast.error("Couldn't delete", errorText(e)));
    setEdit(null);
  };
  const duplicate = async () => {
    try {
      if (prompt) setChosen(usePrompts.getState().duplicate(prompt.id)?.id ?? null);
      if (snippet) setChosen((await useSnippets.getState().createSnippet({ name: `${snippet.name} copy`, command: snippet.command, description: snippet.description ?? null, tags: snippet.tags ?? [] })).id);
    } catch {
      toast.error("Couldn't duplicate");
    }
  };
  const copyText = () => void writeClipboard(text).then(() => toast.success("Copied", selected?.entry.title));
  const exportAll = () => {
    const json = tab === "prompts" ? usePrompts.getState().exportJson() : useSnippets.getState().exportJson();
    const n = entries.length;
    void writeClipboard(json).then(() => toast.success(`Copied ${word(tab, n)}`, "As JSON — paste it anywhere, or import it on another computer."));
  };
  const importAll = async () => {
    const clip = await readClipboard();
    if (!clip.trim()) return void toast.error("Nothing to import", "Copy an exported JSON first.");
    try {
      const r = tab === "prompts" ? usePrompts.getState().importJson(clip) : await useSnippets.getState().importJson(clip);
      const title = r.added ? `Imported ${word(tab, r.added)}` : `No new ${tab}`;
      toast.success(title, r.skipped ? `${r.skipped} already here or incomplete` : undefined);
    } catch (error) {
      toast.error("Couldn't import", error instanceof SyntaxError ? "The clipboard doesn't hold JSON." : error instanceof Error ? error.message : errorText(error));
    }
  };

  // Heard wherever the focus is in the view (the view and its list take it when clicked, the list
  // when a tab is chosen); a plain Enter on one of its buttons presses that button.
  const onKey = (e: React.KeyboardEvent) => {
    if (edit || fill) return;
    const inSearch = e.target === searchRef.current;
    const el = e.target as HTMLElement;
    const typing = !inSearch && el.matches("input, textarea, select, [contenteditable]");
    if (typing) return;
    if (e.key === "Enter" && !(e.ctrlKey || e.metaKey) && el.matches("button, a, [role=menuitem]")) return;
    const mod = e.ctrlKey || e.metaKey;
    const i = ranked.findIndex((r) => r.entry.id === selected?.entry.id);
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = ranked[Math.max(0, Math.min(ranked.length - 1, i + (e.key === "ArrowDown" ? 1 : -1)))];
      if (next) void guard(() => setChosen(next.entry.id));
    } else if (e.key === "Enter") {
      e.preventDefault();
      go(mod);
    } else if (mod && e.key.toLowerCase() === "e" && selected) {
      e.preventDefault();
      setEdit({ id: selected.entry.id, title: prompt?.title ?? snippet?.name ?? "", text });
    } else if (mod && e.key.toLowerCase() === "d") {
      e.preventDefault();
      void duplicate();
    } else if (e.key === "/" && !inSearch) {
      e.preventDefault();
      searchRef.current?.focus();
    }
  };

  const meta = prompt
    ? slashName(prompt.title)
    : snippet
      ? ["Shell snippet", snippet.description, usageText(use[snippet.id]?.n ?? 0, use[snippet.id]?.at ?? 0), ...(snippet.tags ?? [])].filter(Boolean).join(" · ")
      : "";

  return (
    <div className="library" data-testid="library" tabIndex={-1} onKeyDown={onKey}>
      <div className="library-list">
        <div className="library-tabs" role="tablist">
          {(["prompts", "snippets"] as Tab[]).map((t) => (
            <button key={t} role="tab" aria-selected={tab === t} className={`home-chip${tab === t ? " is-on" : ""}`} data-testid={`library-tab-${t}`} onClick={() => void guard(() => (setTab(t), setChosen(null), setFill(null), rowsRef.current?.focus({ preventScroll: true })))}>
              {t === "prompts" ? "Prompts" : "Snippets"} <span className="count">{t === "prompts" ? prompts.length : snippets.length}</span>
            </button>
          ))}
          <button className="quiet-icon-btn" aria-label="Import / export" data-tip="Import / export" onClick={(e) => openMenuUnder(e.currentTarget, [
            { label: tab === "prompts" ? "Export prompts (copies JSON)" : "Export snippets (copies JSON)", disabled: entries.length === 0, run: exportAll },
            { label: "Import from clipboard", run: () => void importAll() },
          ])}>⇅</button>
        </div>
        <input
          ref={searchRef}
          className="quiet-textfield"
          placeholder={tab === "prompts" ? "Find a prompt…" : "Find a snippet…"}
          aria-label="Search the library"
          value={search}
          onChange={(e) => (setSearch(e.target.value), setChosen(null), setFill(null))}
          onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), setSearch(""))}
        />
        <div ref={rowsRef} className="library-rows" role="listbox" aria-label={tab} tabIndex={0}>
          {ranked.length === 0 && (
            <div className="ws-empty">
              {search.trim() ? (
                <>
                  <strong>Nothing matches</strong>
                  <span>Try fewer letters, or another word from its text.</span>
                </>
              ) : (
                <>
                  <strong>{tab === "prompts" ? "No prompts yet" : "No snippets yet"}</strong>
                  <span>{tab === "prompts" ? "Save the prompts you keep retyping. {{file}} in one asks for a value each time." : "Save the commands you keep retyping."}</span>
                </>
              )}
            </div>
          )}
          {ranked.map((r) => {
            const sn = snippets.find((s) => s.id === r.entry.id);
            const p = prompts.find((x) => x.id === r.entry.id);
            return (
              <div
                key={r.entry.id}
                role="option"
                aria-selected={selected?.entry.id === r.entry.id}
                className={`library-row${selected?.entry.id === r.entry.id ? " is-selected" : ""}`}
                data-testid="library-row"
                onClick={() => void guard(() => (setChosen(r.entry.id), setFill(null)))}
                onDoubleClick={() => go(false)}
              >
                <span className="library-row-title">
                  <Highlight text={r.entry.title} positions={r.positions} />
                </span>
                <span className="ws-hint library-row-sub">{tab === "prompts" ? (p ? slashName(p.title) : "") : sn?.command.split("\n")[0]}</span>
              </div>
            );
          })}
        </div>
        <button className="quiet-lib-btn" data-testid="library-new" onClick={() => void guard(() => setEdit({ id: null, title: "", text: "" }))}>
          {tab === "prompts" ? "New prompt" : "New snippet"}
        </button>
      </div>
      <div className="library-detail">
        {edit ? (
          <form className="library-edit" onSubmit={(e) => (e.preventDefault(), void saveEdit())} onKeyDown={(e) => {
            if (e.key === "Escape") (e.preventDefault(), setEdit(null));
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) (e.preventDefault(), void saveEdit());
          }}>
            <span className="ws-hint">{edit.id ? "Editing" : tab === "prompts" ? "New prompt" : "New snippet"}</span>
            <input autoFocus className="quiet-textfield" placeholder={tab === "prompts" ? "Prompt name" : "Snippet name"} aria-label="Name" data-testid="library-edit-title" value={edit.title} onChange={(e) => setEdit({ ...edit, title: e.target.value })} />
            <textarea
              className={`quiet-textfield${tab === "snippets" ? " is-mono" : ""}`}
              rows={8}
              aria-label="Text"
              data-testid="library-edit-text"
              placeholder={tab === "prompts" ? "What should Claude do? Use {{file}} for a value to fill in each time." : "The command to run — {{port:3000}} asks for a value (3000 by default)"}
              value={edit.text}
              onChange={(e) => setEdit({ ...edit, text: e.target.value })}
            />
            {placeholdersOf(edit.text).length > 0 && <span className="ws-hint">Asks for {placeholdersOf(edit.text).map((h) => h.name).join(", ")} each time</span>}
            <div className="modal-foot">
              {edit.id && <button type="button" className="quiet-lib-btn" onClick={() => void remove()}>Delete</button>}
              <span className="nw-foot-note" />
              <button type="button" className="quiet-lib-btn" onClick={() => setEdit(null)}>Cancel</button>
              <button type="submit" className="quiet-lib-btn is-accent" disabled={!edit.text.trim()} data-testid="library-save">Save <kbd>{keyLabel("⌘↵")}</kbd></button>
            </div>
          </form>
        ) : selected ? (
          <>
            <span className="ws-hint">{meta}</span>
            <h2 className="library-title">{selected.entry.title}</h2>
            {tab === "snippets" ? (
              <pre className="library-code">
                <WithHoles text={text} values={fill?.values} />
              </pre>
            ) : (
              <p className="library-body">
                <WithHoles text={text} values={fill?.values} />
              </p>
            )}
            {fill ? (
              <form className="library-fill" onSubmit={(e) => e.preventDefault()} onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), setFill(null))}>
                <PlaceholderFields
                  holes={holes}
                  values={fill.values}
                  onChange={(values) => setFill({ ...fill, values })}
                  onDone={(withModifier) => carry(withModifier || fill.send, fill.values)}
                  testId="library-fill-field"
                />
                <span className="ws-hint">↵ next · {keyLabel("⌘↵")} {tab === "prompts" ? "send" : "run"} · esc back</span>
                <div className="modal-foot">
                  <button type="button" className="quiet-lib-btn" onClick={() => setFill(null)}>Cancel</button>
                  <button type="button" className="quiet-lib-btn" onClick={() => carry(false, fill.values)}>Insert</button>
                  <button type="button" className="quiet-lib-btn is-accent" onClick={() => carry(true, fill.values)}>{goLabel}</button>
                </div>
              </form>
            ) : (
              <div className="library-actions">
                <span className="ws-hint">
                  {tab === "prompts" ? `Type ${prompt ? slashName(prompt.title) : ""} in any chat` : terminal && terminal.id === target?.id ? "Runs in the session you were in" : `Runs in ${tLabel}`}
                  {holes.length ? ` · asks for ${holes.map((h) => h.name).join(", ")}` : ""}
                </span>
                <button className="quiet-icon-btn" aria-label="More" onClick={(e) => openMenuUnder(e.currentTarget, [
                  { label: "Duplicate", kbd: "⌘D", run: () => void duplicate() },
                  { label: tab === "prompts" ? "Copy text" : "Copy command", run: copyText },
                  { label: "Delete", danger: true, run: () => void remove() },
                ])}>⋯</button>
                <button className="quiet-lib-btn" onClick={() => selected && setEdit({ id: selected.entry.id, title: prompt?.title ?? snippet?.name ?? "", text })}>Edit <kbd>{keyLabel("⌘E")}</kbd></button>
                <button className="quiet-lib-btn" disabled={!target} data-tip={target ? `Into ${tLabel}, without sending` : "Open a workspace with a session first"} onClick={() => go(false)}>Insert <kbd>↵</kbd></button>
                <button className="quiet-lib-btn is-accent" disabled={!target} data-testid="library-go" data-tip={target ? `${goLabel} in ${ws?.name}` : "Open a workspace with a session first"} onClick={() => go(true)}>
                  {target ? goLabel : `${verb} in a workspace`} <kbd>{keyLabel("⌘↵")}</kbd>
                </button>
              </div>
            )}
          </>
        ) : (
          <div className="ws-empty">
            <strong>{search.trim() ? "Nothing matches." : "Nothing here yet."}</strong>
          </div>
        )}
      </div>
    </div>
  );
}
