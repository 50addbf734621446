// The Markdown docs drawer: the project's markdown files, newest first, and a reading window that
// renders one (GitHub-flavoured, no raw HTML, only web links, opened outside the app) or shows its source.
import { useEffect, useRef, useState } from "react";
import { commands, type MarkdownFile } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { writeClipboard } from "../common/clipboard";
import { useConfirm } from "../common/confirm";
import { toast } from "../common/toasts";
import { useModal } from "../common/modal";
import { tildify } from "../lib/paths";
import { useWorkspaceState } from "../state/workspaceState";
import { docAge, docSize, filterDocs } from "./docsLogic";
import { SafeMarkdown } from "../common/Markdown";

function currentFolder(): string | null {
  const st = useWorkspaceState.getState();
  const s = st.sessions.find((x) => x.id === st.focusedSessionId);
  return s?.cwd || st.workspaces.find((w) => w.id === st.focusedWorkspaceId)?.cwd || null;
}

function Reader({ folder, docs, index, setIndex, onClose }: { folder: string; docs: MarkdownFile[]; index: number; setIndex: (i: number) => void; onClose: () => void }) {
  const doc = docs[index];
  const [text, setText] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [raw, setRaw] = useState(false);
  useModal();
  useEffect(() => {
    let live = true;
    setText(null);
    setError(null);
    const root = folder.replace(/\/+$/, "");
    commands
      .fsReadText(`${root}/${doc.path}`, folder)
      .then((t) => live && setText(t ?? ""))
      .catch((e) => live && setError(errorText(e)));
    return () => {
      live = false;
    };
  }, [folder, doc.path]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (useConfirm.getState().current) return;
      const typing = (e.target as HTMLElement)?.matches?.("input, textarea");
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        onClose();
      } else if (!typing && e.key === "ArrowLeft") setIndex(Math.max(0, index - 1));
      else if (!typing && e.key === "ArrowRight") setIndex(Math.min(docs.length - 1, index + 1));
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [index, docs.length, onClose, setIndex]);
  return (
    <div className="docs-reader" role="dialog" aria-modal="true" aria-label={doc.name} data-testid="docs-reader">
      <header className="docs-reader-head">
        <span className="docs-name" data-tip={doc.path}>{doc.name}</span>
        {doc.dir && <span className="ws-hint">{doc.dir}/</span>}
        <span className="ws-hint">{docSize(doc.size)}</span>
        <span className="docs-tools">
          <button className="quiet-icon-btn" aria-label={raw ? "Show rendered preview" : "Show raw source"} data-tip={raw ? "Show rendered preview" : "Show raw source"} onClick={() => setRaw(!raw)}>{raw ? "◧" : "</>"}</button>
          <button className="quiet-icon-btn" aria-label="Copy markdown source" data-tip="Copy markdown source" onClick={() => text != null && void writeClipboard(text).then(() => toast.success("Copied", doc.name || "markdown"))}>⧉</button>
          <button className="quiet-icon-btn" aria-label="Open in the default editor" data-tip="Open in the default editor" onClick={() => void commands.fsOpen(`${folder.replace(/\/+$/, "")}/${doc.path}`).catch(() => undefined)}>↗</button>
          <span className="ws-hint">{index + 1} / {docs.length}</span>
          <button className="quiet-icon-btn" aria-label="Previous doc (←)" data-tip="Previous doc (←)" onClick={() => setIndex(Math.max(0, index - 1))}>←</button>
          <button className="quiet-icon-btn" aria-label="Next doc (→)" data-tip="Next doc (→)" onClick={() => setIndex(Math.min(docs.length - 1, index + 1))}>→</button>
          <button className="quiet-icon-btn" aria-label="Close (esc)" data-tip="Close (esc)" onClick={onClose}>✕</button>
        </span>
      </header>
      <div className="docs-reader-body">
        {error ? (
          <p className="ws-problem">{error}</p>
        ) : text === null ? (
          <p className="ws-hint">Loading…</p>
        ) : !text ? (
          <p className="ws-hint">Empty file.</p>
        ) : raw ? (
          <pre className="docs-raw">{text}</pre>
        ) : (
          <div className="docs-md">
            <SafeMarkdown text={text} />
          </div>
        )}
      </div>
      <footer className="cmdp-foot">
        <span><kbd>←</kbd><kbd>→</kbd> switch doc</span>
        <span><kbd>esc</kbd> close</span>
      </footer>
    </div>
  );
}

export function DocsDrawer({ cwd, onClose }: { cwd: string | null; onClose: () => void }) {
  const [folder] = useState(() => cwd ?? currentFolder());
  const [docs, setDocs] = useState<MarkdownFile[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [filter, setFilter] = useState("");
  const [reading, setReading] = useState<number | null>(null);
  const panel = useRef<HTMLDivElement>(null);
  const list = () => {
    if (!folder) return;
    setBusy(true);
    commands
      .fsListMarkdown(folder)
      .then((d) => {
        setDocs(Array.isArray(d) ? d : []);
        setError(null);
      })
      .catch((e) => setError(errorText(e)))
      .finally(() => setBusy(false));
  };
  useEffect(list, [folder]);
  const shown = filterDocs(docs ?? [], filter);
  return (
    <div className="docs-backdrop" data-overlay-layer onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <aside ref={panel} className="docs-drawer" aria-label="Markdown docs" data-testid="docs-drawer" onKeyDown={(e) => e.key === "Escape" && reading === null && onClose()}>
        <header className="modal-head">
          <h2>Markdown docs</h2>
          <button className="quiet-icon-btn" aria-label="Close" onClick={onClose}>✕</button>
        </header>
        {!folder ? (
          <p className="ws-hint">No working directory for this workspace yet.</p>
        ) : error ? (
          <p className="ws-problem">{error}</p>
        ) : docs === null ? (
          <p className="ws-hint">Scanning…</p>
        ) : docs.length === 0 ? (
          <p className="ws-hint">
            No markdown files under <code>{tildify(folder)}</code> yet.
          </p>
        ) : (
          <>
            <div className="docs-filter">
              <input className="quiet-textfield" placeholder="Filter docs…" aria-label="Filter docs" value={filter} onChange={(e) => setFilter(e.target.value)} />
              {filter && <button className="quiet-icon-btn" aria-label="Clear filter" onClick={() => setFilter("")}>✕</button>}
            </div>
            <div className="docs-list">
              {shown.length === 0 && <p className="ws-hint">No docs match “{filter.trim()}”.</p>}
              {shown.map((d, i) => (
                <button key={d.path} className="docs-row" data-tip={`Open ${d.path}`} data-testid="docs-row" onClick={() => setReading(i)}>
                  <span className="docs-name">{d.name}</span>
                  {d.dir && <span className="ws-hint docs-dir">{d.dir}/</span>}
                  <span className="ws-hint docs-meta">{docAge(d.modified)} · {docSize(d.size)}</span>
                </button>
              ))}
            </div>
            <p className="ws-hint">Newest first · click a doc to read it rendered.</p>
          </>
        )}
        <footer className="modal-foot">
          {docs && <span className="nw-foot-note">{docs.length === 1 ? "1 file" : `${docs.length} files`}</span>}
          <button className="quiet-lib-btn" disabled={busy || !folder} onClick={list}>{busy ? "Scanning…" : "Refresh"}</button>
        </footer>
      </aside>
      {reading !== null && folder && shown[reading] && <Reader folder={folder} docs={shown} index={reading} setIndex={setReading} onClose={() => setReading(null)} />}
    </div>
  );
}
