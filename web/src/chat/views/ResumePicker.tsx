// The resume picker above a chat's composer: earlier conversations of the chat's folder, filtered as
// typed, resumed with Enter or a click, picked and deleted into the chat trash.
import { useCallback, useEffect, useRef, useState } from "react";
import { tildify } from "../../lib/paths";
import { deleteConversations, filterSessions, listSessions, rangePick, rowLabel, type SessionListEntry } from "./sessions";
import { relativeTime } from "./text";

interface Props {
  workspaceId: string | null;
  cwd: string;
  currentSessionId: string | null;
  openElsewhere: ReadonlySet<string>;
  onResume: (sessionId: string) => void;
  onClose: () => void;
}

export function ResumePicker({ workspaceId, cwd, currentSessionId, openElsewhere, onResume, onClose }: Props) {
  const [list, setList] = useState<SessionListEntry[] | null>(null);
  const [failed, setFailed] = useState(false);
  const [query, setQuery] = useState("");
  const [sel, setSel] = useState(0);
  const [picked, setPicked] = useState<string[]>([]);
  const anchor = useRef<string | null>(null);
  const root = useRef<HTMLDivElement>(null);
  const listEl = useRef<HTMLDivElement>(null);
  const live = useRef(true);

  const load = useCallback(() => {
    listSessions(workspaceId, cwd)
      .then((l) => live.current && (setList(l), setFailed(false)))
      .catch(() => live.current && (setList([]), setFailed(true)));
  }, [workspaceId, cwd]);

  useEffect(() => {
    live.current = true;
    load();
    return () => {
      live.current = false;
    };
  }, [load]);

  useEffect(() => {
    const down = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) onClose();
    };
    document.addEventListener("mousedown", down, true);
    return () => document.removeEventListener("mousedown", down, true);
  }, [onClose]);

  const rows = filterSessions(list ?? [], query);
  const at = Math.min(sel, Math.max(0, rows.length - 1));
  const deletable = (id: string) => id !== currentSessionId && !openElsewhere.has(id);

  useEffect(() => {
    listEl.current?.querySelector(".chat-resume-item.is-sel")?.scrollIntoView?.({ block: "nearest" });
  }, [at, rows.length]);

  const resume = (id: string) => {
    onClose();
    if (id !== currentSessionId) onResume(id);
  };

  const remove = async (ids: string[]) => {
    const targets = (list ?? []).filter((r) => ids.includes(r.sessionId) && deletable(r.sessionId));
    const moved = await deleteConversations(workspaceId, targets, () => live.current && load());
    if (!moved.length || !live.current) return;
    setList((l) => (l ?? []).filter((r) => !moved.includes(r.sessionId)));
    setPicked((p) => p.filter((id) => !moved.includes(id)));
  };

  const togglePick = (id: string) => {
    if (!deletable(id)) return;
    anchor.current = id;
    setPicked((p) => (p.includes(id) ? p.filter((x) => x !== id) : [...p, id]));
  };

  const click = (e: React.MouseEvent, id: string) => {
    if (e.shiftKey && anchor.current) {
      const add = rangePick(rows, anchor.current, id, deletable);
      setPicked((p) => [...new Set([...p, ...add])]);
    } else if (e.metaKey || e.ctrlKey || picked.length > 0) togglePick(id);
    else resume(id);
  };

  const onKey = (e: React.KeyboardEvent) => {
    if (e.nativeEvent.isComposing) return;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      if (rows.length) setSel((at + (e.key === "ArrowDown" ? 1 : rows.length - 1)) % rows.length);
    } else if (e.key === "Enter") {
      e.preventDefault();
      if (!picked.length && rows[at]) resume(rows[at].sessionId);
    } else if (e.key === "Backspace" && (e.metaKey || e.ctrlKey)) {
      e.preventDefault();
      void remove(picked.length ? picked : rows[at] ? [rows[at].sessionId] : []);
    } else if (e.key === "Escape") {
      e.preventDefault();
      e.stopPropagation();
      if (picked.length) setPicked([]);
      else onClose();
    }
  };

  return (
    <div ref={root} className="chat-menu-pop chat-resume" role="dialog" aria-label="Resume a conversation" data-testid="chat-resume">
      <input
        autoFocus
        className="chat-resume-search"
        placeholder={`Conversations in ${tildify(cwd)}`}
        aria-label="Search conversations"
        spellCheck={false}
        value={query}
        onChange={(e) => (setQuery(e.target.value), setSel(0))}
        onKeyDown={onKey}
      />
      <div ref={listEl} className="chat-resume-list" role="listbox">
        {list === null && <div className="chat-resume-note">Loading…</div>}
        {failed && <div className="chat-resume-note">Couldn't read Claude Code's saved conversations.</div>}
        {list !== null && !failed && list.length === 0 && <div className="chat-resume-note">No saved conversations in this folder yet.</div>}
        {list !== null && list.length > 0 && rows.length === 0 && <div className="chat-resume-note">No conversation matches.</div>}
        {rows.map((r, i) => {
          const mine = r.sessionId === currentSessionId;
          const open = openElsewhere.has(r.sessionId);
          const cls = `chat-resume-item${i === at ? " is-sel" : ""}${picked.includes(r.sessionId) ? " is-picked" : ""}`;
          return (
            <div key={r.sessionId} role="option" aria-selected={i === at} className={cls} onMouseMove={() => setSel(i)} onMouseDown={(e) => e.preventDefault()} onClick={(e) => click(e, r.sessionId)}>
              <div className="chat-resume-main">
                <div className="chat-resume-title">{rowLabel(r)}</div>
                <div className="chat-resume-meta">{[mine ? "This conversation" : open ? "Open" : "", relativeTime(r.modifiedAt)].filter(Boolean).join(" · ")}</div>
                {r.title && r.firstPrompt && <div className="chat-resume-prompt">{r.firstPrompt}</div>}
              </div>
              {deletable(r.sessionId) && (
                <button
                  className="chat-resume-del"
                  aria-label={`Delete “${rowLabel(r)}”`}
                  title="Delete · Ctrl+Backspace"
                  onClick={(e) => {
                    e.stopPropagation();
                    void remove([r.sessionId]);
                  }}
                >
                  ×
                </button>
              )}
            </div>
          );
        })}
      </div>
      <div className="chat-resume-foot">
        {picked.length > 0 ? (
          <>
            <span>{picked.length} selected</span>
            <span className="chat-spacer" />
            <button className="chat-btn" onClick={() => setPicked([])}>Cancel</button>
            <button className="chat-btn is-danger" onClick={() => void remove(picked)}>Delete {picked.length}</button>
          </>
        ) : (
          <>
            <kbd>↑</kbd> <kbd>↓</kbd> to move · <kbd>↵</kbd> to resume · <kbd>Ctrl+Backspace</kbd> to delete
          </>
        )}
      </div>
    </div>
  );
}
