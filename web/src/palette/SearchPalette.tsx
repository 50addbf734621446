// The search palette: text in the sessions' scrollback, or (through the chat code) in past chats.
import { useEffect, useRef, useState } from "react";
import { readRaw, writeRaw } from "../lib/storage";
import { terminalKeyLabel } from "../lib/keymap";
import { errorText } from "../ipc/errors";
import { useWorkspaceState } from "../workspace/workspaceState";
import { revealInTerminal, searchTerminals } from "../terminal/registry";
import { sessionTitle, showSession } from "./builtinItems";
import { chatSearcher, type ChatSearchResult } from "./chatSearch";
import { PaletteFrame, listKey, useSelectedIntoView } from "./PaletteFrame";

export const SEARCH_MODE_KEY = "caldrow.search.mode.v1";
type Mode = "sessions" | "chats";

export function loadSearchMode(): Mode {
  return readRaw(SEARCH_MODE_KEY) === "chats" ? "chats" : "sessions";
}

export function setSearchMode(m: Mode): void {
  writeRaw(SEARCH_MODE_KEY, m);
}

export function SearchPalette({ onClose }: { onClose: () => void }) {
  const st = useWorkspaceState();
  const focusedWs = st.workspaces.find((w) => w.id === st.focusedWorkspaceId) ?? null;
  const [mode, setMode] = useState<Mode>(loadSearchMode);
  const [scopeAll, setScopeAll] = useState(!focusedWs);
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const [chats, setChats] = useState<{ state: "idle" | "busy" | "done" | "error"; result?: ChatSearchResult; error?: string }>({ state: "idle" });
  const list = useRef<HTMLDivElement>(null);
  const q = query.trim();
  const inScope = st.sessions.filter((s) => scopeAll || s.workspaceId === focusedWs?.id);
  const hits = mode === "sessions" && q ? searchTerminals(q, inScope.map((s) => s.id)) : [];

  useEffect(() => {
    if (mode !== "chats" || q.length < 2) {
      setChats({ state: "idle" });
      return;
    }
    const search = chatSearcher();
    let live = true;
    const t = setTimeout(() => {
      if (!search) return setChats({ state: "error", error: "Past-chat search isn't available in this build." });
      setChats({ state: "busy" });
      search(q, scopeAll ? null : focusedWs?.id ?? null)
        .then((result) => live && setChats({ state: "done", result }))
        .catch((error) => live && setChats({ state: "error", error: errorText(error) }));
    }, 160);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [mode, q, scopeAll, focusedWs?.id]);

  const rowsCount = mode === "sessions" ? hits.length : chats.result?.hits.length ?? 0;
  const sel = Math.min(index, Math.max(0, rowsCount - 1));
  useSelectedIntoView(list, sel);
  const pick = (i: number) => {
    if (mode === "sessions") {
      const hit = hits[i];
      const s = hit && st.sessions.find((x) => x.id === hit.sessionId);
      if (!s) return;
      onClose();
      showSession(s);
      requestAnimationFrame(() => revealInTerminal(s.id, q));
    } else {
      const hit = chats.result?.hits[i];
      if (!hit) return;
      onClose();
      hit.open();
    }
  };
  const switchMode = () => {
    const m = mode === "sessions" ? "chats" : "sessions";
    setMode(m);
    setSearchMode(m);
    setIndex(0);
  };
  const wsName = scopeAll ? null : focusedWs?.name ?? null;
  const n = inScope.length;
  return (
    <PaletteFrame label="Search" wide onClose={onClose} testId="search-palette">
      <div className="cmdp-input-row">
        <button className="cmdp-chip" data-testid="search-mode" onClick={switchMode}>{mode === "sessions" ? "Sessions" : "Chats"}</button>
        <input
          autoFocus
          className="cmdp-input"
          data-testid="search-palette-input"
          placeholder={mode === "sessions" ? "Find text in your sessions' scrollback" : "Find words in past Claude chats"}
          aria-label="Search"
          value={query}
          onChange={(e) => (setQuery(e.target.value), setIndex(0))}
          onKeyDown={(e) => {
            if (e.key === "Tab") {
              e.preventDefault();
              if (e.ctrlKey) switchMode();
              else setScopeAll(!scopeAll);
              return;
            }
            listKey(e, rowsCount, sel, setIndex, () => pick(sel));
          }}
        />
        <button className="cmdp-chip" data-testid="search-scope" onClick={() => setScopeAll(!scopeAll)}>{scopeAll ? "All" : focusedWs?.name ?? "This workspace"}</button>
      </div>
      <div ref={list} className="cmdp-list" role="listbox" aria-label="Matches">
        {mode === "sessions" && !q && (
          <div className="cmdp-empty">
            Searches what's in the scrollback of {n === 1 ? "1 session" : `${n} sessions`}
            {wsName ? ` in ${wsName}` : ""}. <br />
            <kbd>Tab</kbd> this workspace or all · <Keys2 k="Ctrl+Tab" /> sessions or past chats
          </div>
        )}
        {mode === "sessions" && q && hits.length === 0 && (
          <div className="cmdp-empty">
            No session shows “{q}”.
            {!scopeAll && <button className="quiet-lib-btn" onClick={() => setScopeAll(true)}>Search all workspaces</button>}
          </div>
        )}
        {mode === "sessions" && hits.length > 0 && (
          <div className="cmdp-section">
            <div className="cmdp-section-title">{hits.length === 1 ? `1 session shows “${q}”` : `${hits.length} sessions show “${q}”`}</div>
            {hits.map((h, i) => {
              const s = st.sessions.find((x) => x.id === h.sessionId)!;
              return (
                <div key={h.sessionId} role="option" aria-selected={i === sel} className={`cmdp-row${i === sel ? " is-selected" : ""}`} data-testid="search-row" onMouseMove={() => setIndex(i)} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(i)}>
                  <span className="cmdp-label">{sessionTitle(s)}</span>
                  <span className="cmdp-sub cmdp-snippet">{h.snippet}</span>
                </div>
              );
            })}
          </div>
        )}
        {mode === "chats" && chats.state === "idle" && <div className="cmdp-empty">Searches what you and Claude said in past chats{wsName ? ` in ${wsName}.` : " in every workspace."}</div>}
        {mode === "chats" && chats.state === "busy" && <div className="cmdp-empty">Searching past chats…</div>}
        {mode === "chats" && chats.state === "error" && <div className="cmdp-empty">Couldn't search past chats. {chats.error}</div>}
        {mode === "chats" && chats.state === "done" && chats.result && (chats.result.hits.length === 0 ? (
          <div className="cmdp-empty">No past chat mentions “{q}”.</div>
        ) : (
          <div className="cmdp-section">
            <div className="cmdp-section-title">
              {chats.result.hits.length}
              {chats.result.cut ? "+" : ""} {chats.result.hits.length === 1 ? "chat mentions" : "chats mention"} “{q}”
            </div>
            {chats.result.hits.map((h, i) => (
              <div key={h.key} role="option" aria-selected={i === sel} className={`cmdp-row${i === sel ? " is-selected" : ""}`} onMouseMove={() => setIndex(i)} onClick={() => pick(i)}>
                <span className="cmdp-label">{h.title}</span>
                <span className="cmdp-sub">{h.workspace}</span>
              </div>
            ))}
          </div>
        ))}
      </div>
      <div className="cmdp-foot">
        <span><kbd>↑↓</kbd> move</span>
        <span><kbd>↵</kbd> {mode === "chats" ? "resume" : "open"}</span>
        <span><kbd>Tab</kbd> scope</span>
        <span><Keys2 k="Ctrl+Tab" /> {mode === "chats" ? "sessions" : "chats"}</span>
        <span><kbd>esc</kbd> close</span>
        <span className="cmdp-foot-right">
          {mode === "sessions" ? (
            <><kbd>{terminalKeyLabel("⌘F")}</kbd> in one session</>
          ) : chats.state === "busy" ? "Searching…" : chats.result ? (chats.result.cut ? `Newest ${chats.result.hits.length} shown` : `${chats.result.searched} chats searched`) : null}
        </span>
      </div>
    </PaletteFrame>
  );
}

function Keys2({ k }: { k: string }) {
  return <kbd>{k}</kbd>;
}
