// What floats over one terminal: the scrollback search bar, the bar for a fresh selection and the
// context menu with its list of saved prompts.
import { useEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { commands } from "../ipc/commands";
import { toast } from "../common/toasts";
import { keyLabel, shortcutLabel, type ShortcutId } from "../lib/keymap";
import { useSettings } from "../state/settings";
import { usePrompts } from "../library/promptLibrary";
import { fillBeforeUse } from "../library/fillBeforeUse";
import { linkPath, matchPrompts, selectionPromptTitle } from "./terminalInput";
import { usePlacedInWindow } from "../common/placeInWindow";
import type { Live } from "./live";

export interface OverlayState {
  search?: { text: string };
  selBar?: { x: number; y: number; text: string };
  menu?: { x: number; y: number; selection: string; prompts?: boolean; filter?: string };
  preview?: { x: number; y: number; src: string; path: string };
}

interface Props {
  sessionId: string;
  state: OverlayState;
  setState: (f: (s: OverlayState) => OverlayState) => void;
  live: RefObject<Live | null>;
}

/** Calls `dismiss` on Escape or a press outside the element. The Escape of what `ownsEscape` (a
 *  menu) ends there: the program in the terminal never reads it. Without, it goes on to the
 *  terminal as well (the selection bar only stands beside what the user types). */
function useDismiss(ref: RefObject<HTMLElement | null>, dismiss: () => void, ownsEscape = false) {
  const latest = useRef(dismiss);
  latest.current = dismiss;
  useEffect(() => {
    const onEvent = (e: Event) => {
      if (!(e instanceof KeyboardEvent)) {
        if (!ref.current?.contains(e.target as Node)) latest.current();
        return;
      }
      if (e.key !== "Escape") return;
      if (ownsEscape) {
        e.preventDefault();
        e.stopPropagation();
      }
      latest.current();
    };
    window.addEventListener("pointerdown", onEvent, true);
    window.addEventListener("keydown", onEvent, true);
    return () => {
      window.removeEventListener("pointerdown", onEvent, true);
      window.removeEventListener("keydown", onEvent, true);
    };
  }, [ref, ownsEscape]);
}

function savePrompt(selection: string) {
  if (!selection.trim()) return;
  const p = usePrompts.getState().create({ title: selectionPromptTitle(selection), body: selection });
  toast.success(`Saved prompt "${p.title}"`, `Open with ${shortcutLabel("promptsPalette")}`);
}

function hostRect(el: HTMLElement | null) {
  return el?.closest(".terminal-host")?.getBoundingClientRect() ?? { left: 0, top: 0 };
}

/** A theme colour as the search add-on takes it ("#RRGGBB"), else the fallback. */
function rgb(colour: string | undefined, fallback: string): string {
  return colour && /^#[0-9a-f]{6}$/i.test(colour) ? colour : fallback;
}

/** How the matches are marked: every one framed and on the scroll bar, the current one filled. */
export function matchMarks(theme: { yellow?: string; brightYellow?: string } | undefined) {
  const match = rgb(theme?.yellow, "#c9a227");
  const active = rgb(theme?.brightYellow, "#f0c674");
  return { matchBorder: match, matchOverviewRuler: match, activeMatchBorder: active, activeMatchBackground: active, activeMatchColorOverviewRuler: active };
}

/** "n of m" for the add-on's count of matches; nothing before a search ran. */
export function matchCount(result: { resultIndex: number; resultCount: number } | null): string {
  if (!result) return "";
  if (result.resultCount === 0) return "0 of 0";
  // Past the add-on's limit of marked matches it knows no position.
  if (result.resultIndex < 0) return `${result.resultCount}+`;
  return `${result.resultIndex + 1} of ${result.resultCount}`;
}

function SearchBar({ state, setState, live }: Props) {
  const input = useRef<HTMLInputElement>(null);
  const [result, setResult] = useState<{ resultIndex: number; resultCount: number } | null>(null);
  useEffect(() => input.current?.focus(), []);
  useEffect(() => {
    const l = live.current;
    const sub = l?.search.onDidChangeResults?.((r) => setResult(r));
    return () => {
      sub?.dispose();
      l?.search.clearDecorations?.();
    };
  }, [live]);
  const text = state.search?.text ?? "";
  const find = (back: boolean) => {
    const l = live.current;
    if (!l || !text) return;
    const options = { decorations: matchMarks(l.term.options.theme) };
    if (back) l.search.findPrevious(text, options);
    else l.search.findNext(text, options);
  };
  const close = () => {
    setState((s) => ({ ...s, search: undefined }));
    live.current?.term.focus();
  };
  return (
    <div className="search-bar" data-testid="terminal-search" onMouseUp={(e) => e.stopPropagation()} onContextMenu={(e) => e.stopPropagation()}>
      <input
        ref={input}
        value={text}
        placeholder="Search scrollback…"
        aria-label="Search scrollback"
        data-testid="terminal-search-input"
        onChange={(e) => {
          // The marks, the match selected and the count are the last Enter's: a new text drops them
          // all together (the add-on would otherwise mark the old text again as output arrives).
          const l = live.current;
          if (result && l) {
            l.search.clearDecorations();
            l.term.clearSelection();
          }
          setResult(null);
          setState((s) => ({ ...s, search: { text: e.target.value } }));
        }}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") {
            e.preventDefault();
            find(e.shiftKey);
          } else if (e.key === "Escape") {
            e.preventDefault();
            close();
          }
        }}
      />
      {result && (
        <span className="search-count" data-testid="terminal-search-count" aria-live="polite">
          {matchCount(result)}
        </span>
      )}
      <button className="search-btn" data-tip={`Previous (${keyLabel("⇧⏎")})`} aria-label="Previous match" onClick={() => find(true)}>↑</button>
      <button className="search-btn" data-tip={`Next (${keyLabel("⏎")})`} aria-label="Next match" onClick={() => find(false)}>↓</button>
      <button className="search-btn" data-tip="Close (Esc)" aria-label="Close search" onClick={close}>×</button>
    </div>
  );
}

function SelectionBar({ state, setState, live }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const bar = state.selBar!;
  useDismiss(ref, () => setState((s) => ({ ...s, selBar: undefined })));
  const origin = hostRect(ref.current?.parentElement ?? null);
  const done = () => setState((s) => ({ ...s, selBar: undefined }));
  const trimmed = bar.text.trim();
  return (
    <div ref={ref} className="sel-bar" data-testid="selection-bar" style={{ left: bar.x - origin.left, top: bar.y - origin.top - 36 }} onMouseUp={(e) => e.stopPropagation()}>
      <button className="sel-bar-btn" onClick={() => (live.current?.copy(), toast.success("Copied selection"), done())}>Copy</button>
      <span className="sel-bar-sep" />
      <button className="sel-bar-btn" data-tip={`Save selection as prompt (${shortcutLabel("promptsPalette")})`} onClick={() => (savePrompt(bar.text), done())}>Save as prompt</button>
      {trimmed.startsWith("/") && (
        <button className="sel-bar-btn" data-tip="Open path in default app" onClick={() => (void commands.fsOpen(linkPath(trimmed)).catch(() => undefined), done())}>Open</button>
      )}
      <span className="sel-bar-sep" />
      <button className="sel-bar-btn" data-tip="Send selection to the focused session" onClick={() => (live.current?.type(bar.text), done())}>Send →</button>
    </div>
  );
}

function ContextMenu({ state, setState, live }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const menu = state.menu!;
  const prompts = usePrompts((s) => s.prompts);
  const [filter, setFilter] = useState("");
  useDismiss(ref, () => setState((s) => ({ ...s, menu: undefined })), true);
  // The menu has the keyboard while it is open, as a menu does: what is typed meanwhile is the
  // menu's, not the program's. Closed by a key or one of its rows, it gives the keyboard back to
  // the terminal; a press elsewhere keeps it where the press put it.
  useEffect(() => {
    ref.current?.focus({ preventScroll: true });
    return () => {
      if (document.activeElement === document.body || !document.activeElement) live.current?.term.focus();
    };
  }, [live]);
  const onMenuKey = (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    const rows = [...(ref.current?.querySelectorAll<HTMLButtonElement>("button:not(:disabled)") ?? [])];
    const at = rows.indexOf(document.activeElement as HTMLButtonElement);
    const next = at < 0 ? (e.key === "ArrowDown" ? 0 : rows.length - 1) : (at + (e.key === "ArrowDown" ? 1 : rows.length - 1)) % rows.length;
    rows[next]?.focus();
  };
  // On the page's own layer, at the pointer, whole inside the window as the page's other menus
  // are: a short block cuts nothing of it.
  usePlacedInWindow(ref, menu, `${menu.x},${menu.y},${!!menu.prompts}`);
  const close = () => setState((s) => ({ ...s, menu: undefined }));
  const item = (label: string, kbd: ShortcutId | null, run: () => void, disabled = false, testId?: string) => (
    <button className="term-ctx-item" role="menuitem" disabled={disabled} data-testid={testId} onClick={() => (run(), close())}>
      <span>{label}</span>
      {kbd && <kbd>{shortcutLabel(kbd)}</kbd>}
    </button>
  );
  const matches = matchPrompts(prompts, filter);
  const pick = (p: { title: string; body: string }) => {
    close();
    void fillBeforeUse(p.title, p.body).then((body) => body != null && live.current?.type(body));
  };
  if (menu.prompts) {
    return createPortal(
      <div ref={ref} className="term-ctx" role="menu" tabIndex={-1} data-testid="terminal-menu" onMouseUp={(e) => e.stopPropagation()} onKeyDown={onMenuKey}>
        <button className="term-ctx-item term-ctx-back" onClick={() => setState((s) => ({ ...s, menu: { ...menu, prompts: false } }))}>‹ Insert prompt</button>
        {prompts.length > 0 && (
          <input
            className="term-ctx-search"
            autoFocus
            placeholder="Search prompts…"
            value={filter}
            onChange={(e) => setFilter(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter" && matches[0]) pick(matches[0]);
            }}
          />
        )}
        <div className="term-ctx-sep" />
        {prompts.length === 0 ? (
          <div className="term-ctx-empty">No prompts yet — add some in the Prompts view ({shortcutLabel("view", 4)}).</div>
        ) : matches.length === 0 ? (
          <div className="term-ctx-empty">No prompts match “{filter}”.</div>
        ) : (
          <div className="term-ctx-scroll">
            {matches.map((p) => (
              <button key={p.id} className="term-ctx-item term-ctx-prompt" title={p.body} onClick={() => pick(p)}>
                <span className="term-ctx-glyph">{p.glyph ?? "›"}</span>
                <span>{p.title}</span>
              </button>
            ))}
          </div>
        )}
      </div>,
      document.body,
    );
  }
  const l = live.current;
  return createPortal(
    <div ref={ref} className="term-ctx" role="menu" tabIndex={-1} data-testid="terminal-menu" onMouseUp={(e) => e.stopPropagation()} onKeyDown={onMenuKey}>
      {item("Copy", "copy", () => l?.copy(), !menu.selection)}
      {item("Paste", "paste", () => l?.paste(useSettings.getState().pasteMode === "bracketed"))}
      {item("Find…", "findInSession", () => setState((s) => ({ ...s, search: { text: "" } })))}
      <div className="term-ctx-sep" />
      <button className="term-ctx-item" onClick={() => setState((s) => ({ ...s, menu: { ...menu, prompts: true } }))}>
        <span>Insert prompt</span>
        <span className="term-ctx-arrow">›</span>
      </button>
      {item("Save selection as prompt", null, () => savePrompt(menu.selection), !menu.selection.trim())}
      <div className="term-ctx-sep" />
      {item("Clear scrollback", "clearScrollback", () => l?.clear(), false, "terminal-menu-clear")}
    </div>,
    document.body,
  );
}

function ImagePreview({ preview }: { preview: NonNullable<OverlayState["preview"]> }) {
  const ref = useRef<HTMLDivElement>(null);
  const origin = hostRect(ref.current?.parentElement ?? null);
  return (
    <div ref={ref} className="img-preview" style={{ left: preview.x - origin.left, top: preview.y - origin.top - 12 }}>
      <img src={preview.src} alt="" />
      <div className="img-preview-foot">{preview.path.split("/").slice(-2).join("/")}</div>
    </div>
  );
}

export function TerminalOverlays(props: Props) {
  return (
    <>
      {props.state.search && <SearchBar {...props} />}
      {props.state.selBar && <SelectionBar {...props} />}
      {props.state.menu && <ContextMenu {...props} />}
      {props.state.preview && <ImagePreview preview={props.state.preview} />}
    </>
  );
}
