// The search palette: text in the sessions' scrollback, or (through the chat code) in past chats.
import { useRef, useState } from "react";
import { keyLabel, shortcutLabel } from "../lib/keymap";
import { useWorkspaceState } from "../state/workspaceState";
import { revealInTerminal, searchTerminals } from "../state/terminalRegistry";
import { sessionTitle, showSession } from "./builtinItems";
import { PastChatsPane, footerText, usePastChatSearch } from "../chat/views/PastChats";
import { openPastChat } from "../chat/views/openPastChat";
import { PaletteFrame, listKey, useSelectedIntoView } from "../common/PaletteFrame";
import { loadSearchMode, setSearchMode, type Mode } from "./searchMode";

export function SearchPalette({ onClose }: { onClose: () => void }) {
  const st = useWorkspaceState();
  const focusedWs = st.workspaces.find((w) => w.id === st.focusedWorkspaceId) ?? null;
  const [mode, setMode] = useState<Mode>(loadSearchMode);
  const [scopeAll, setScopeAll] = useState(!focusedWs);
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const q = query.trim();
  const inScope = st.sessions.filter((s) => scopeAll || s.workspaceId === focusedWs?.id);
  const hits = mode === "sessions" && q ? searchTerminals(q, inScope.map((s) => s.id)) : [];

  const chatScope = scopeAll ? null : focusedWs?.id ?? null;
  const chats = usePastChatSearch(mode === "chats", query, chatScope);
  const wsNameOf = (id: string) => st.workspaces.find((w) => w.id === id)?.name ?? null;

  const rowsCount = mode === "sessions" ? hits.length : q.length >= 2 && !chats.error ? chats.result?.hits.length ?? 0 : 0;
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
      openPastChat(hit, q);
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
    <PaletteFrame label={mode === "chats" ? "Search past chats" : "Search"} wide onClose={onClose} testId="search-palette">
      <div className="cmdp-input-row">
        <button className="cmdp-chip" data-testid="search-mode" onClick={switchMode}>{mode === "sessions" ? "Sessions" : "Chats"}</button>
        <input
          autoFocus
          className="cmdp-input"
          data-testid="search-palette-input"
          placeholder={mode === "sessions" ? "Find text in your sessions' scrollback" : "Find words in past Claude chats"}
          aria-label={mode === "sessions" ? "Search" : "Search past chats"}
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
      <div ref={list} className={mode === "chats" ? "cmdp-list cpf-host" : "cmdp-list"} role={mode === "chats" ? undefined : "listbox"} aria-label={mode === "chats" ? undefined : "Matches"}>
        {mode === "sessions" && !q && (
          <div className="cmdp-empty">
            Searches what's in the scrollback of {n === 1 ? "1 session" : `${n} sessions`}
            {wsName ? ` in ${wsName}` : ""}. <br />
            <kbd>Tab</kbd> this workspace or all · <Keys2 k={keyLabel("⌃⇥")} /> sessions or past chats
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
        {mode === "chats" && (
          <PastChatsPane
            text={query}
            state={chats}
            scopeAll={scopeAll}
            scopeName={focusedWs?.name ?? null}
            workspaceName={wsNameOf}
            accountEmail={() => null}
            isOpen={(h) => st.sessions.some((x) => x.workspaceId === h.workspaceId && x.agentView === "chat" && x.claudeSessionId === h.sessionId)}
            sel={sel}
            onHover={setIndex}
            onPick={pick}
            onSearchAll={() => setScopeAll(true)}
          />
        )}
      </div>
      <div className="cmdp-foot">
        <span><kbd>↑↓</kbd> move</span>
        <span><kbd>↵</kbd> {mode === "chats" ? "resume" : "open"}</span>
        <span><kbd>Tab</kbd> scope</span>
        <span><Keys2 k={keyLabel("⌃⇥")} /> {mode === "chats" ? "sessions" : "chats"}</span>
        <span><kbd>esc</kbd> close</span>
        <span className="cmdp-foot-right">
          {mode === "sessions" ? (
            <><kbd>{shortcutLabel("findInSession")}</kbd> in one session</>
          ) : (
            footerText(chats, query)
          )}
        </span>
      </div>
    </PaletteFrame>
  );
}

function Keys2({ k }: { k: string }) {
  return <kbd>{k}</kbd>;
}
