// The "chats" mode of the search palette: searches past Claude chats while the user types, lists the
// sessions that mention the words with their marked snippets, previews what was said, and opens a hit.
import { useEffect, useRef, useState } from "react";
import { invoke } from "../../ipc/bridge";
import { errorText } from "../../ipc/errors";
import { tildify } from "../../lib/paths";
import { relativeTime } from "./text";

export interface PastChatMatch {
  role: "user" | "assistant" | "tool";
  uuid: string | null;
  at: number | null;
  snippet: string;
  marks: Array<[number, number]>;
}

export interface PastChatHit {
  workspaceId: string;
  sessionId: string;
  cwd: string | null;
  title: string | null;
  firstPrompt: string;
  modifiedAt: number;
  matches: PastChatMatch[];
  more: boolean;
}

export interface PastChatResult {
  hits: PastChatHit[];
  searched: number;
  truncated: boolean;
  cancelled: boolean;
}

export interface PastChatState {
  result: PastChatResult | null;
  error: string | null;
  busy: boolean;
}

const DELAY_MS = 160;

/** Runs the transcript search 160 ms after the text or scope last changed; the last answer stays shown. */
export function usePastChatSearch(active: boolean, text: string, workspaceId: string | null): PastChatState {
  const q = text.trim();
  const key = `${workspaceId ?? "*"}\n${q}`;
  const [rec, setRec] = useState<{ key: string; result: PastChatResult | null; error: string | null }>({ key: "", result: null, error: null });

  useEffect(() => {
    if (!active || q.length < 2) return;
    let live = true;
    const t = setTimeout(() => {
      invoke<PastChatResult>("chat_search", { query: q, workspaceId })
        .then((r) => {
          if (live && r && !r.cancelled) setRec({ key, result: r, error: null });
        })
        .catch((e) => live && setRec({ key, result: null, error: errorText(e) }));
    }, DELAY_MS);
    return () => {
      live = false;
      clearTimeout(t);
    };
  }, [active, q, workspaceId, key]);

  useEffect(() => {
    if (!active) return;
    return () => {
      invoke("chat_search_cancel").catch(() => {});
    };
  }, [active]);

  const answered = rec.key === key;
  return { result: rec.result, error: answered ? rec.error : null, busy: q.length >= 2 && !answered };
}

export const hitLabel = (h: PastChatHit): string => h.title || h.firstPrompt || "Untitled chat";

/** A snippet split into plain and marked runs; marks past its end are clamped, overlaps skipped. */
export function markRuns(snippet: string, marks: ReadonlyArray<readonly [number, number]>): Array<{ text: string; mark: boolean }> {
  const sorted = [...marks].sort((a, b) => a[0] - b[0]);
  const out: Array<{ text: string; mark: boolean }> = [];
  let at = 0;
  for (const [s0, e0] of sorted) {
    const s = Math.max(at, Math.min(s0, snippet.length));
    const e = Math.min(e0, snippet.length);
    if (e <= s) continue;
    if (s > at) out.push({ text: snippet.slice(at, s), mark: false });
    out.push({ text: snippet.slice(s, e), mark: true });
    at = e;
  }
  if (at < snippet.length) out.push({ text: snippet.slice(at), mark: false });
  return out;
}

export function headerText(r: PastChatResult, q: string): string {
  const n = r.hits.length;
  const plural = n !== 1 || r.truncated;
  return `${n}${r.truncated ? "+" : ""} ${plural ? "chats mention" : "chat mentions"} “${q}”`;
}

export function footerText(state: PastChatState, q: string): string {
  if (q.trim().length < 2) return "";
  if (state.busy) return "Searching…";
  const r = state.result;
  if (!r) return "";
  if (r.truncated) return `Newest ${r.hits.length} shown`;
  return `${r.searched} chat${r.searched === 1 ? "" : "s"} searched`;
}

export const searchWords = (q: string): string[] => q.toLowerCase().split(/\s+/).filter(Boolean);

export function Marked({ snippet, marks, mono }: { snippet: string; marks: ReadonlyArray<readonly [number, number]>; mono?: boolean }) {
  return (
    <span className={mono ? "cpf-snippet is-mono" : "cpf-snippet"}>
      {markRuns(snippet, marks).map((r, i) => (r.mark ? <mark key={i} className="cpf-mark">{r.text}</mark> : <span key={i}>{r.text}</span>))}
    </span>
  );
}

const ROLE_WORD = { user: "You", assistant: "Claude", tool: "Tool" } as const;

interface PaneProps {
  text: string;
  state: PastChatState;
  scopeAll: boolean;
  workspaceName: (id: string) => string | null;
  scopeName: string | null;
  accountEmail: (workspaceId: string) => string | null;
  isOpen: (hit: PastChatHit) => boolean;
  sel: number;
  onHover: (i: number) => void;
  onPick: (i: number) => void;
  onSearchAll: () => void;
}

/** The list of hits and the preview of the selected one. */
export function PastChatsPane({ text, state, scopeAll, workspaceName, scopeName, accountEmail, isOpen, sel, onHover, onPick, onSearchAll }: PaneProps) {
  const q = text.trim();
  const list = useRef<HTMLDivElement>(null);
  useEffect(() => {
    list.current?.querySelector(`#csc-${sel}`)?.scrollIntoView?.({ block: "nearest" });
  }, [sel]);
  if (q.length < 2) {
    return (
      <div className="cmdp-empty" data-testid="past-chats-intro">
        Searches what you and Claude said in past chats{scopeAll ? " in every workspace" : ` in ${scopeName ?? "this workspace"}`}.
        <br />
        <kbd>Tab</kbd> switches between {scopeName ?? "this workspace"} and all workspaces · <kbd>Ctrl+Tab</kbd> searches your sessions instead.
      </div>
    );
  }
  if (state.error) {
    return (
      <div className="cmdp-empty">
        Couldn't search past chats.
        <div className="cpf-error">{state.error}</div>
      </div>
    );
  }
  const r = state.result;
  if (!r) return <div className="cmdp-empty">Searching past chats…</div>;
  if (r.hits.length === 0) {
    if (state.busy) return <div className="cmdp-empty">Searching past chats…</div>;
    return (
      <div className="cmdp-empty">
        No past chat mentions “{q}”.
        {!scopeAll && (
          <button className="quiet-lib-btn" onClick={onSearchAll}>
            Search all workspaces
          </button>
        )}
      </div>
    );
  }
  const at = Math.min(sel, r.hits.length - 1);
  const hit = r.hits[at];
  const wsName = workspaceName(hit.workspaceId);
  const email = accountEmail(hit.workspaceId);
  return (
    <div className="cpf-split" data-testid="past-chats">
      <div ref={list} className="cpf-list" role="listbox" aria-label="Past chats">
        <div className="cmdp-section-title">{headerText(r, q)}</div>
        {r.hits.map((h, i) => (
          <div
            key={`${h.workspaceId}/${h.sessionId}`}
            id={`csc-${i}`}
            role="option"
            aria-selected={i === at}
            className={`cmdp-row cpf-row${i === at ? " is-selected" : ""}`}
            onMouseMove={() => onHover(i)}
            onMouseDown={(e) => e.preventDefault()}
            onClick={() => onPick(i)}
          >
            <div className="cpf-row-head">
              <span className="cmdp-label">{hitLabel(h)}</span>
              <span className="cmdp-sub">
                {scopeAll ? `${workspaceName(h.workspaceId) ?? "Workspace"} · ` : ""}
                {relativeTime(h.modifiedAt)}
              </span>
            </div>
            {h.matches[0] && (
              <div className="cpf-row-snippet">
                <Marked snippet={h.matches[0].snippet} marks={h.matches[0].marks} />
              </div>
            )}
          </div>
        ))}
      </div>
      <div className="cpf-preview" aria-label="What was said" role="region">
        <div className="cpf-preview-title">{hitLabel(hit)}</div>
        <div className="cpf-preview-sub">
          {wsName ?? "its workspace"}
          {email ? ` · ${email}` : ""}
        </div>
        {hit.cwd && <div className="cpf-preview-cwd">{tildify(hit.cwd)}</div>}
        {hit.matches.map((m, i) => (
          <div key={i} className={`cpf-match is-${m.role}`}>
            <div className="cpf-match-head">
              {ROLE_WORD[m.role] ?? "Tool"}
              {m.at != null ? ` · ${relativeTime(m.at)}` : ""}
            </div>
            <Marked snippet={m.snippet} marks={m.marks} mono={m.role === "tool"} />
          </div>
        ))}
        {hit.more && <div className="cpf-more">More in this chat.</div>}
        <div className="cpf-preview-foot">{isOpen(hit) ? "↵ goes to its chat — it's open" : `↵ resumes it in ${wsName ?? "its workspace"}`}</div>
      </div>
    </div>
  );
}
