// "Command history": every command the workspaces' shells ran, searched and typed into the terminal on screen.
import { useEffect, useMemo, useRef, useState } from "react";
import { commands } from "../ipc/commands";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { terminalOf } from "../state/terminalRegistry";
import { NotTyped, typeIntoTerminal } from "../library/delivery";
import { useHosts } from "../state/hostsStore";
import { useView } from "../state/shellStores";
import { useWorkspaceState, type SessionEntry } from "../state/workspaceState";
import { emptyMessage, filterHistory, markRuns, queryWords, relativeTime, type HistoryEntry } from "./historyModel";
import { Keys, PaletteFrame, listKey, useSelectedIntoView } from "../common/PaletteFrame";

const SKELETON_WIDTHS = [52, 34, 61, 28, 45];

/** The terminal on screen: the active SSH connection in the Hosts view, else the focused workspace's focused session. */
export function historyTarget(): SessionEntry | null {
  const st = useWorkspaceState.getState();
  const view = useView.getState().view;
  if (view === "hosts") {
    const id = useHosts.getState().activeSessionId;
    return st.sessions.find((s) => s.id === id && s.kind === "ssh") ?? null;
  }
  if (view !== "terminals") return null;
  const s = st.sessions.find((x) => x.id === st.focusedSessionId);
  // A chat shows no terminal to type into.
  return s && s.workspaceId === st.focusedWorkspaceId && s.agentView !== "chat" ? s : null;
}

/** Types the command into the session's terminal as every text is typed there; a CR follows to run it. */
export function typeCommand(sessionId: string, command: string, run: boolean): void {
  terminalOf(sessionId)?.term.focus();
  void typeIntoTerminal(sessionId, command, run).catch((error) => {
    if (error instanceof NotTyped) toast.info("Not typed into the terminal", error.message);
  });
}

export function HistoryPalette({ onClose }: { onClose: () => void }) {
  const [entries, setEntries] = useState<HistoryEntry[] | null>(null);
  const [now] = useState(() => Date.now());
  const [target] = useState(historyTarget);
  const [query, setQuery] = useState("");
  const [scoped, setScoped] = useState(false);
  const [index, setIndex] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const focusedWs = useWorkspaceState((s) => s.workspaces.find((w) => w.id === s.focusedWorkspaceId) ?? null);
  const workspaces = useWorkspaceState((s) => s.workspaces);

  useEffect(() => {
    let live = true;
    commands
      .shellHistory()
      .then((list) => live && setEntries(Array.isArray(list) ? list : []))
      .catch(() => live && setEntries([]));
    return () => {
      live = false;
    };
  }, []);

  const inScope = scoped && !!focusedWs;
  const rows = useMemo(() => filterHistory(entries ?? [], query, inScope ? focusedWs!.id : null), [entries, query, inScope, focusedWs]);
  const words = queryWords(query);
  const sel = Math.min(index, Math.max(0, rows.length - 1));
  useSelectedIntoView(list, sel);
  const nameOf = (id: string) => workspaces.find((w) => w.id === id)?.name ?? "";

  const pick = (entry: HistoryEntry | undefined, run: boolean) => {
    if (!entry) return;
    onClose();
    if (!target) {
      void writeClipboard(entry.command).then(() => toast.info("Copied the command", "No session on screen to type it into."));
      return;
    }
    typeCommand(target.id, entry.command, run);
  };
  const switchScope = () => {
    if (!focusedWs) return;
    setScoped(!scoped);
    setIndex(0);
  };

  const pickWord = target ? "insert" : "copy";
  return (
    <PaletteFrame label="Command history" wide onClose={onClose} testId="history-palette">
      <div className="cmdp-input-row">
        <span className="cpf-glyph">$</span>
        <input
          autoFocus
          className="cmdp-input"
          data-testid="history-palette-input"
          placeholder="Search every command you ran"
          aria-label="Search every command you ran"
          value={query}
          onChange={(e) => (setQuery(e.target.value), setIndex(0))}
          onKeyDown={(e) => {
            if (e.key === "Tab" && !e.shiftKey && !e.ctrlKey && !e.metaKey) {
              e.preventDefault();
              switchScope();
              return;
            }
            listKey(e, rows.length, sel, setIndex, (ev) => pick(rows[sel], ev.ctrlKey || ev.metaKey));
          }}
        />
        {focusedWs && (
          <button className="cmdp-chip" data-testid="history-scope" onClick={switchScope}>
            {inScope ? focusedWs.name : "All"}
          </button>
        )}
        <kbd>esc</kbd>
      </div>
      {!target && entries && entries.length > 0 && <div className="cmdp-note cpf-note">No session on screen — ↵ copies the command instead of typing it.</div>}
      <div ref={list} className="cmdp-list quiet-palette-list" role="listbox" aria-label="Commands">
        {entries === null ? (
          <div className="quiet-palette-sec" aria-label="Reading shell history" aria-busy="true">
            {SKELETON_WIDTHS.map((w) => (
              <div key={w} className="cmdp-row cpf-skel">
                <span className="cpf-skel-bar" style={{ width: `${w}%` }} />
              </div>
            ))}
          </div>
        ) : rows.length === 0 ? (
          <div className="cmdp-empty quiet-palette-empty">{emptyMessage(query, focusedWs?.name ?? null, inScope)}</div>
        ) : (
          <div className="quiet-palette-sec" role="group">
            <div className="cmdp-section-title quiet-palette-h">{words.length ? "Matching commands" : "Recent"}</div>
            {rows.map((r, i) => {
              const when = relativeTime(r.ts, now);
              const sub = [inScope ? "" : nameOf(r.workspaceId), when].filter(Boolean).join(" · ");
              return (
                <div
                  key={r.command}
                  role="option"
                  aria-selected={i === sel}
                  className={`cmdp-row${i === sel ? " is-selected" : ""}`}
                  data-testid="history-row"
                  onMouseMove={() => setIndex(i)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => pick(r, false)}
                >
                  <span className="cpf-glyph">$</span>
                  <span className="cmdp-label cpf-mono">
                    {markRuns(r.command, words).map((m, k) => (m.mark ? <mark key={k} className="cpf-mark">{m.text}</mark> : <span key={k}>{m.text}</span>))}
                  </span>
                  {sub && <span className="cmdp-sub">{sub}</span>}
                  {i === sel && <span className="cmdp-hint"><kbd>↵</kbd> {pickWord}</span>}
                </div>
              );
            })}
          </div>
        )}
      </div>
      <div className="cmdp-foot">
        <span><kbd>↑↓</kbd> move</span>
        <span><kbd>↵</kbd> {pickWord}</span>
        {target && <span><Keys glyphs="⌘↵" /> run</span>}
        {focusedWs && <span><kbd>Tab</kbd> scope</span>}
        <span><kbd>esc</kbd> close</span>
      </div>
    </PaletteFrame>
  );
}
