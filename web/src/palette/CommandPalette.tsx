// The command palette: finds workspaces, sessions, hosts and commands by fuzzy match and runs them.
import { useEffect, useMemo, useRef, useState } from "react";
import { useWorkspaceState } from "../state/workspaceState";
import { ensureWorkspaceGitSummaries } from "../state/gitSummary";
import { keyLabel } from "../lib/keymap";
import { useTasks } from "../tasks/tasksStore";
import { useBoardRuns } from "../tasks/boardRuns";
import { buildSections, collectPaletteItems, loadRecent, NEAR_SECTION, parseInput, recordRecent, type PaletteAction, type Scored } from "../state/paletteModel";
import { Highlight, Keys, PaletteFrame, listKey, useSelectedIntoView } from "../common/PaletteFrame";

export function CommandPalette({ onClose }: { onClose: () => void }) {
  const [input, setInput] = useState("");
  const [commandsOnly, setCommandsOnly] = useState(false);
  const [selectedKey, setSelectedKey] = useState<string | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const workspaces = useWorkspaceState((s) => s.workspaces);
  useWorkspaceState((s) => s.sessions);
  // Boards load and runs move while the palette is open; their entries follow.
  const boards = useTasks((s) => s.boards);
  const runs = useBoardRuns((s) => s.runs);

  useEffect(() => {
    // Once on opening, for every workspace folder: rows show branches and why a worktree can't be made.
    void ensureWorkspaceGitSummaries();
  }, []);

  const parsed = parseInput(input, commandsOnly);
  useEffect(() => {
    if (parsed.commandsOnly && !commandsOnly) {
      setCommandsOnly(true);
      setInput(parsed.query);
    }
  }, [parsed.commandsOnly, parsed.query, commandsOnly]);

  const sections = useMemo(() => buildSections(collectPaletteItems(), parsed.query, parsed.commandsOnly, loadRecent()), [parsed.query, parsed.commandsOnly, workspaces, boards, runs]);
  const rows = sections.flatMap((s) => s.rows);
  // Nothing matched, but these commands come close to it.
  const near = sections.find((s) => s.id === NEAR_SECTION)?.rows.length ?? 0;
  const index = Math.max(0, rows.findIndex((r) => r.item.key === selectedKey));
  const selected: Scored | undefined = rows[index];
  useSelectedIntoView(list, index);

  const run = (row: Scored | undefined, action?: PaletteAction) => {
    if (!row) return;
    recordRecent(row.item.key);
    onClose();
    if (action) action.run();
    else row.item.run(parsed.query);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape" && commandsOnly && !input) {
      e.preventDefault();
      setCommandsOnly(false);
      return;
    }
    if (e.key === "Backspace" && commandsOnly && !input) {
      e.preventDefault();
      setCommandsOnly(false);
      return;
    }
    listKey(e, rows.length, index, (i) => setSelectedKey(rows[i]?.item.key ?? null), (ev) => {
      if (ev.ctrlKey || ev.metaKey) {
        if (selected?.item.mod) run(selected, selected.item.mod);
      } else if (ev.altKey) {
        if (selected?.item.alt) run(selected, selected.item.alt);
      } else run(selected);
    });
  };

  let n = -1;
  return (
    <PaletteFrame label="Command palette" onClose={onClose} testId="command-palette">
      <div className="cmdp-input-row">
        {commandsOnly && <span className="cmdp-mode">&gt;</span>}
        <input
          autoFocus
          className="cmdp-input"
          data-testid="command-palette-input"
          placeholder={commandsOnly ? "Run a command…" : "Search workspaces, sessions, hosts and commands…"}
          value={input}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={onKey}
          aria-label="Search"
        />
        <kbd>esc</kbd>
      </div>
      <div ref={list} className="cmdp-list" role="listbox" aria-label="Results">
        {(rows.length === 0 || near > 0) && (
          <div className="cmdp-empty">
            Nothing matches “{parsed.query}”{commandsOnly ? " in commands" : ""}
            {near > 0 && ` — ${near === 1 ? "1 command comes" : `${near} commands come`} close`}
            {commandsOnly && (
              <button className="quiet-lib-btn" onClick={() => setCommandsOnly(false)}>
                Search everything
              </button>
            )}
          </div>
        )}
        {sections.map((s) => (
          <div key={s.id} className="cmdp-section" role="group" aria-label={s.title}>
            <div className="cmdp-section-title">{s.title}</div>
            {s.rows.map((r) => {
              n++;
              const on = n === index;
              return (
                <div
                  key={r.item.key}
                  role="option"
                  aria-selected={on}
                  className={`cmdp-row${on ? " is-selected" : ""}`}
                  data-testid="palette-row"
                  data-key={r.item.key}
                  onMouseMove={() => setSelectedKey(r.item.key)}
                  onMouseDown={(e) => e.preventDefault()}
                  onClick={() => run(r)}
                >
                  {r.item.dot ? <span className={`cmdp-dot is-${r.item.dot}`} style={r.item.color ? { background: r.item.color } : undefined} /> : <span className="cmdp-icon">›</span>}
                  <span className="cmdp-label">
                    <Highlight text={r.item.label} positions={r.positions} />
                  </span>
                  {r.item.sub && <span className="cmdp-sub">{r.item.sub}</span>}
                  <span className="cmdp-hint">
                    {on && r.item.mod && (
                      <span className="cmdp-mod">
                        {r.item.mod.label} <Keys glyphs="⌘↵" />
                      </span>
                    )}
                    {on ? <kbd>↵</kbd> : r.item.hint ? <kbd>{keyLabel(r.item.hint)}</kbd> : null}
                  </span>
                </div>
              );
            })}
          </div>
        ))}
      </div>
      <div className="cmdp-foot">
        <span><kbd>↑↓</kbd> move</span>
        <span><kbd>↵</kbd> {selected?.item.section === "commands" ? "run" : "open"}</span>
        {selected?.item.mod && <span><Keys glyphs="⌘↵" /> {selected.item.mod.label.toLowerCase()}</span>}
        {selected?.item.alt && <span><Keys glyphs="⌥↵" /> {selected.item.alt.label.toLowerCase()}</span>}
        <button className="cmdp-chip" onClick={() => (setCommandsOnly(!commandsOnly), setInput(""))}>
          <kbd>&gt;</kbd> {commandsOnly ? "all results" : "commands"}
        </button>
      </div>
    </PaletteFrame>
  );
}
