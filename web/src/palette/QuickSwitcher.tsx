// The quick switcher: jumps between workspaces and sessions only.
import { useMemo, useRef, useState } from "react";
import { switcherScore } from "../lib/fuzzy";
import { shortcutLabel } from "../lib/keymap";
import { tildify } from "../lib/paths";
import { emitPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { useOpenTabs, useView } from "../state/shellStores";
import { baseLabel } from "../state/sessionLabels";
import { sessionTitle, showSession } from "./builtinItems";
import { PaletteFrame, listKey, useSelectedIntoView } from "../common/PaletteFrame";

interface Row {
  key: string;
  label: string;
  sub: string;
  score: number;
  hint?: string;
  here: boolean;
  pick: () => void;
}

/** Marks every occurrence of every query word. */
function Marked({ text, query }: { text: string; query: string }) {
  const words = query.toLowerCase().split(/\s+/).filter(Boolean);
  if (!words.length) return <>{text}</>;
  const lower = text.toLowerCase();
  const on = new Array(text.length).fill(false);
  for (const w of words) for (let i = lower.indexOf(w); i >= 0; i = lower.indexOf(w, i + 1)) for (let k = 0; k < w.length; k++) on[i + k] = true;
  const out: React.ReactNode[] = [];
  let i = 0;
  while (i < text.length) {
    let j = i;
    while (j < text.length && on[j] === on[i]) j++;
    out.push(on[i] ? <mark key={i} className="quiet-hl">{text.slice(i, j)}</mark> : text.slice(i, j));
    i = j;
  }
  return <>{out}</>;
}

export function QuickSwitcher({ onClose }: { onClose: () => void }) {
  const [query, setQuery] = useState("");
  const [index, setIndex] = useState(0);
  const list = useRef<HTMLDivElement>(null);
  const st = useWorkspaceState();
  const tabs = useOpenTabs((s) => s.ids);
  // "here" is what is on screen: nothing is, while Home or another view is shown.
  const onStage = useView((s) => s.view) === "terminals";
  const q = query.trim();

  const sections = useMemo(() => {
    const byScore = (a: Row, b: Row) => (q ? b.score - a.score || a.label.localeCompare(b.label) : 0);
    const openTabs = tabs.filter((id) => st.workspaces.some((w) => w.id === id));
    const ws: Row[] = st.workspaces
      .filter((w) => !w.archived)
      .map((w) => {
        const n = st.sessions.filter((s) => s.workspaceId === w.id).length;
        const tab = openTabs.indexOf(w.id);
        return {
          key: `w:${w.id}`,
          label: w.name,
          sub: `${w.worktree ? `worktree · ${w.worktree.branch}` : w.cwd ? tildify(w.cwd) : "~"} · ${n} ${n === 1 ? "session" : "sessions"}`,
          score: switcherScore(q, `${w.name} ${w.group ?? ""}`),
          hint: tab >= 0 && tab < 9 ? shortcutLabel("workspaceTab", tab + 1) : undefined,
          here: onStage && st.focusedWorkspaceId === w.id,
          pick: () => emitPageEvent("open-workspace", { id: w.id }),
        };
      })
      .filter((r) => r.score > 0)
      .sort(byScore)
      .slice(0, 30);
    const ss: Row[] = st.sessions
      .map((s) => {
        const folder = (s.agentView === "chat" ? s.chatCwd ?? s.cwd : s.cwd) ?? "";
        const label = sessionTitle(s);
        return {
          key: `s:${s.id}`,
          label,
          sub: s.kind === "ssh" ? "remote shell" : s.agentView === "chat" ? "Claude chat" : folder ? tildify(folder) : baseLabel(s),
          score: Math.max(switcherScore(q, label), folder ? switcherScore(q, folder) : 0),
          here: onStage && !!st.focusedWorkspaceId && st.focusedSessionId === s.id,
          pick: () => showSession(s),
        };
      })
      .filter((r) => r.score > 0)
      .sort(byScore)
      .slice(0, 30);
    return [
      { title: "Workspaces", rows: ws },
      { title: "Sessions", rows: ss },
    ].filter((s) => s.rows.length);
  }, [q, st.workspaces, st.sessions, st.focusedSessionId, st.focusedWorkspaceId, tabs, onStage]);
  const rows = sections.flatMap((s) => s.rows);
  const sel = Math.min(index, Math.max(0, rows.length - 1));
  useSelectedIntoView(list, sel);
  const pick = (r: Row | undefined) => {
    if (!r) return;
    onClose();
    r.pick();
  };
  let n = -1;
  return (
    <PaletteFrame label="Quick switcher" onClose={onClose} testId="quick-switcher">
      <div className="cmdp-input-row">
        <input
          autoFocus
          className="cmdp-input"
          placeholder="Jump to a workspace or session"
          aria-label="Jump to a workspace or session"
          value={query}
          onChange={(e) => (setQuery(e.target.value), setIndex(0))}
          onKeyDown={(e) => listKey(e, rows.length, sel, setIndex, () => pick(rows[sel]))}
        />
        <kbd>esc</kbd>
      </div>
      <div ref={list} className="cmdp-list" role="listbox" aria-label="Workspaces and sessions">
        {rows.length === 0 && <div className="cmdp-empty">{st.workspaces.length === 0 ? `No workspaces yet — ${shortcutLabel("newWorkspace")} makes one.` : `No workspace or session matches “${q}”.`}</div>}
        {sections.map((s) => (
          <div key={s.title} className="cmdp-section" role="group" aria-label={s.title}>
            <div className="cmdp-section-title">{s.title}</div>
            {s.rows.map((r) => {
              n++;
              const on = n === sel;
              const i = n;
              return (
                <div key={r.key} role="option" aria-selected={on} className={`cmdp-row${on ? " is-selected" : ""}`} data-testid="switcher-row" onMouseMove={() => setIndex(i)} onMouseDown={(e) => e.preventDefault()} onClick={() => pick(r)}>
                  <span className="cmdp-label">
                    <Marked text={r.label} query={q} />
                  </span>
                  <span className="cmdp-sub">{r.sub}</span>
                  <span className="cmdp-hint">{r.here ? <span className="cmdp-here">here</span> : r.hint ? <kbd>{r.hint}</kbd> : null}</span>
                </div>
              );
            })}
          </div>
        ))}
      </div>
      <div className="cmdp-foot">
        <span><kbd>↑↓</kbd> move</span>
        <span><kbd>↵</kbd> open</span>
        <span><kbd>esc</kbd> close</span>
        <span><kbd>{shortcutLabel("commandPalette")}</kbd> for everything</span>
      </div>
    </PaletteFrame>
  );
}
