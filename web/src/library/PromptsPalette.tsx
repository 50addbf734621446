// "Saved prompts": a quick chooser that puts a prompt into the session on screen, or copies it.
import { useRef, useState } from "react";
import { keyLabel } from "../lib/keymap";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { PaletteFrame, listKey, useSelectedIntoView } from "../common/PaletteFrame";
import { useView } from "../state/shellStores";
import { useWorkspaceState } from "../state/workspaceState";
import { usePrompts, type Prompt } from "./promptLibrary";
import { fillBeforeUse } from "./fillBeforeUse";
import { targetLabel } from "./libraryModel";

function screenTarget() {
  const st = useWorkspaceState.getState();
  if (useView.getState().view !== "terminals") return null;
  const s = st.sessions.find((x) => x.id === st.focusedSessionId);
  return s && s.workspaceId === st.focusedWorkspaceId ? s : null;
}

function Marked({ text, q }: { text: string; q: string }) {
  const i = q ? text.toLowerCase().indexOf(q) : -1;
  if (i < 0) return <>{text}</>;
  return (
    <>
      {text.slice(0, i)}
      <mark className="quiet-hl">{text.slice(i, i + q.length)}</mark>
      {text.slice(i + q.length)}
    </>
  );
}

export function PromptsPalette({ onClose }: { onClose: () => void }) {
  const prompts = usePrompts((s) => s.prompts);
  const [search, setSearch] = useState("");
  const [index, setIndex] = useState(0);
  const [form, setForm] = useState<{ id: string | null; glyph: string; title: string; body: string } | null>(null);
  const list = useRef<HTMLDivElement>(null);
  const target = screenTarget();
  const q = search.trim().toLowerCase();
  const rows = prompts.filter((p) => !q || p.title.toLowerCase().includes(q) || p.body.toLowerCase().includes(q));
  const sel = Math.min(index, Math.max(0, rows.length - 1));
  const current: Prompt | undefined = rows[sel];
  useSelectedIntoView(list, sel);

  const pick = async (p: Prompt | undefined, send: boolean) => {
    if (!p) return;
    onClose();
    const body = await fillBeforeUse(p.title, p.body);
    if (body == null) return;
    if (!target) {
      void writeClipboard(body).then(() => toast.info("Copied the prompt", "No session on screen."));
      return;
    }
    usePrompts.getState().insertIntoActiveSession({ ...p, body }, send, target.id);
  };
  const saveForm = () => {
    if (!form || !form.body.trim()) return;
    if (form.id) usePrompts.getState().update(form.id, { title: form.title.trim() || "Untitled prompt", body: form.body, glyph: form.glyph });
    else {
      usePrompts.getState().create({ title: form.title, body: form.body, glyph: form.glyph });
      setSearch("");
      setIndex(0);
    }
    setForm(null);
  };
  const del = async (p: Prompt) => {
    if (await request({ title: `Delete “${p.title}”?`, message: "The prompt goes from the Library and every palette.", confirmLabel: "Delete", danger: true })) usePrompts.getState().remove(p.id);
  };

  if (form) {
    const words = form.body.trim() ? form.body.trim().split(/\s+/).length : 0;
    return (
      <PaletteFrame label={form.id ? "Edit prompt" : "New prompt"} onClose={() => setForm(null)} testId="prompt-form">
        <form
          className="prompt-form"
          onSubmit={(e) => (e.preventDefault(), saveForm())}
          onKeyDown={(e) => {
            if (e.key === "Enter" && (e.ctrlKey || e.metaKey)) (e.preventDefault(), saveForm());
            if (e.key === "Escape") (e.preventDefault(), e.stopPropagation(), setForm(null));
          }}
        >
          <div className="prompt-form-row">
            <input className="quiet-textfield prompt-glyph" maxLength={2} placeholder="›" aria-label="Glyph" value={form.glyph} onChange={(e) => setForm({ ...form, glyph: e.target.value })} />
            <input autoFocus className="quiet-textfield" placeholder={form.id ? "Untitled prompt" : "Name the prompt"} aria-label="Title" value={form.title} onChange={(e) => setForm({ ...form, title: e.target.value })} />
          </div>
          <textarea className="quiet-textfield" rows={12} placeholder="What should it tell the agent? Markdown is fine." aria-label="Text" value={form.body} onChange={(e) => setForm({ ...form, body: e.target.value })} />
          <div className="modal-foot">
            <span className="nw-foot-note">{words ? `${words} words` : "The text is required"}</span>
            <button type="button" className="quiet-lib-btn" onClick={() => setForm(null)}>Cancel</button>
            <button type="submit" className="quiet-lib-btn is-accent" disabled={!form.body.trim()}>{form.id ? "Save prompt" : "Create prompt"} <kbd>{keyLabel("⌘↵")}</kbd></button>
          </div>
        </form>
      </PaletteFrame>
    );
  }

  return (
    <PaletteFrame label="Saved prompts" wide onClose={onClose} testId="prompts-palette">
      <div className="cmdp-input-row">
        <input
          autoFocus
          className="cmdp-input"
          placeholder="Search your prompts"
          aria-label="Search your prompts"
          value={search}
          onChange={(e) => (setSearch(e.target.value), setIndex(0))}
          onKeyDown={(e) => {
            const mod = e.ctrlKey || e.metaKey;
            if (mod && e.key.toLowerCase() === "n") return void (e.preventDefault(), setForm({ id: null, glyph: "", title: "", body: "" }));
            if (mod && e.key.toLowerCase() === "e" && current) return void (e.preventDefault(), setForm({ id: current.id, glyph: current.glyph ?? "", title: current.title, body: current.body }));
            listKey(e, rows.length, sel, setIndex, (ev) => void pick(current, ev.ctrlKey || ev.metaKey));
          }}
        />
        <button className="cmdp-chip" onClick={() => setForm({ id: null, glyph: "", title: "", body: "" })}>New <kbd>{keyLabel("⌘N")}</kbd></button>
      </div>
      {!target && <div className="cmdp-note">No session on screen — ↵ copies the prompt instead.</div>}
      <div className="prompts-split">
        <div ref={list} className="cmdp-list" role="listbox" aria-label="Prompts">
          {rows.length === 0 && (
            <div className="cmdp-empty">
              {q ? `No prompt matches “${search.trim()}”.` : "No saved prompts yet."}
              <button className="quiet-lib-btn" onClick={() => setForm({ id: null, glyph: "", title: q ? search.trim() : "", body: "" })}>{q ? "Save one" : "Write your first"}</button>
            </div>
          )}
          {rows.map((p, i) => (
            <div key={p.id} role="option" aria-selected={i === sel} className={`cmdp-row${i === sel ? " is-selected" : ""}`} onMouseMove={() => setIndex(i)} onMouseDown={(e) => e.preventDefault()} onClick={() => void pick(p, false)}>
              <span className="cmdp-icon">{p.glyph ?? "›"}</span>
              <span className="cmdp-label"><Marked text={p.title} q={q} /></span>
              <span className="cmdp-sub">{p.body.replace(/\s+/g, " ").slice(0, 120)}</span>
              {i === sel && <span className="cmdp-hint"><kbd>{target ? "↵" : "↵ copy"}</kbd></span>}
            </div>
          ))}
        </div>
        {current && (
          <div className="prompts-preview">
            <div className="prompts-preview-head">
              <strong>{current.title}</strong>
              <button className="quiet-lib-btn" onClick={() => setForm({ id: current.id, glyph: current.glyph ?? "", title: current.title, body: current.body })}>Edit <kbd>{keyLabel("⌘E")}</kbd></button>
              <button className="quiet-lib-btn" onClick={() => void del(current)}>Delete</button>
            </div>
            <p className="library-body">{current.body}</p>
            {target && <span className="ws-hint">↵ inserts into {targetLabel(target, false)} · {keyLabel("⌘↵")} sends it</span>}
          </div>
        )}
      </div>
      <div className="cmdp-foot">
        <span><kbd>↑↓</kbd> move</span>
        {target ? (
          <>
            <span><kbd>↵</kbd> insert</span>
            <span><kbd>{keyLabel("⌘↵")}</kbd> send</span>
          </>
        ) : (
          <span><kbd>↵</kbd> copy</span>
        )}
        <span><kbd>{keyLabel("⌘E")}</kbd> edit</span>
        <span><kbd>esc</kbd> close</span>
        <span><kbd>{keyLabel("⌘N")}</kbd> new prompt</span>
      </div>
    </PaletteFrame>
  );
}
