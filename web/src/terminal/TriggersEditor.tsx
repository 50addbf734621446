// The triggers card of the notification settings: patterns that notify or ring the bell when a
// line of terminal output matches.
import { useState } from "react";
import { request } from "../common/confirm";
import { Switch } from "../common/controls";
import { triggerName, triggerRegex, useTriggers, type Trigger } from "./triggers";

export const TRIGGERS_DESCRIPTION = "Notify you, or ring the bell, when a line of terminal output matches a pattern — a case-insensitive regular expression, matched without colours.";

interface FormState {
  id: string | null;
  pattern: string;
  label: string;
  action: Trigger["action"];
}

function TriggerForm({ form, setForm, onDone }: { form: FormState; setForm: (f: FormState | null) => void; onDone: () => void }) {
  const pattern = form.pattern.trim();
  const valid = !!pattern && !!triggerRegex({ pattern, flags: "i" });
  const submit = () => {
    if (!valid) return;
    const store = useTriggers.getState();
    if (form.id) store.update(form.id, { pattern, label: form.label, action: form.action });
    else store.create({ pattern, flags: "i", action: form.action, label: form.label, enabled: true });
    onDone();
  };
  return (
    <form
      className="trigger-form"
      onSubmit={(e) => (e.preventDefault(), submit())}
      onKeyDown={(e) => e.key === "Escape" && (e.preventDefault(), setForm(null))}
    >
      <label className="field">
        <span className="field-label">Pattern</span>
        <input autoFocus className="quiet-textfield is-mono" placeholder="error|failed" aria-invalid={!!pattern && !valid} value={form.pattern} onChange={(e) => setForm({ ...form, pattern: e.target.value })} />
        {!!pattern && !valid && <span className="ws-problem">That isn't a valid regular expression.</span>}
      </label>
      <label className="field">
        <span className="field-label">
          Name <span className="ws-hint">optional</span>
        </span>
        <input className="quiet-textfield" placeholder="Build failed" value={form.label} onChange={(e) => setForm({ ...form, label: e.target.value })} />
      </label>
      <label className="field">
        <span className="field-label">When it matches</span>
        <select className="quiet-select" value={form.action} onChange={(e) => setForm({ ...form, action: e.target.value as Trigger["action"] })}>
          <option value="notify">Notify</option>
          <option value="bell">Bell</option>
        </select>
      </label>
      <div className="modal-foot">
        <button type="button" className="quiet-lib-btn" onClick={() => setForm(null)}>Cancel</button>
        <button type="submit" className="quiet-lib-btn is-accent" disabled={!valid}>{form.id ? "Save" : "Add trigger"}</button>
      </div>
    </form>
  );
}

export function TriggersEditor() {
  const triggers = useTriggers((s) => s.triggers);
  const [form, setForm] = useState<FormState | null>(null);
  return (
    <div className="triggers" data-testid="triggers-editor">
      {triggers.length === 0 && !form && (
        <div className="ws-empty">
          <strong>No triggers yet</strong>
          <span>
            For example <code>error|failed</code> to hear about a failing build.
          </span>
        </div>
      )}
      {triggers.map((t) =>
        form?.id === t.id ? (
          <TriggerForm key={t.id} form={form} setForm={setForm} onDone={() => setForm(null)} />
        ) : (
          <div key={t.id} className={`trigger-row${t.enabled ? "" : " is-off"}`}>
            <Switch checked={t.enabled} label={`Trigger ${triggerName(t)}`} onChange={() => useTriggers.getState().toggle(t.id)} />
            {t.label && <span>{t.label}</span>}
            <code className="trigger-pattern">/{t.pattern}/{t.flags || "i"}</code>
            <select className="quiet-select" aria-label={`When ${triggerName(t)} matches`} value={t.action} onChange={(e) => useTriggers.getState().update(t.id, { action: e.target.value as Trigger["action"] })}>
              <option value="notify">Notify</option>
              <option value="bell">Bell</option>
            </select>
            <button className="quiet-icon-btn" aria-label={`Edit ${triggerName(t)}`} onClick={() => setForm({ id: t.id, pattern: t.pattern, label: t.label ?? "", action: t.action })}>✎</button>
            <button
              className="quiet-icon-btn"
              aria-label={`Delete ${triggerName(t)}`}
              onClick={() => void request({ title: "Delete this trigger?", confirmLabel: "Delete", danger: true }).then((ok) => ok && useTriggers.getState().remove(t.id))}
            >
              ✕
            </button>
          </div>
        ),
      )}
      {form && !form.id && <TriggerForm form={form} setForm={setForm} onDone={() => setForm(null)} />}
      {!form && (
        <button className="quiet-lib-btn" onClick={() => setForm({ id: null, pattern: "", label: "", action: "notify" })}>Add trigger</button>
      )}
    </div>
  );
}
