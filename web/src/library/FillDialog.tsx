// The dialog of fillBeforeUse: one field per placeholder, labelled with its name, its default
// filled in; Enter moves to the next field and, in the last, uses the prompt.
import { useState } from "react";
import { Dialog } from "../common/Dialog";
import { finishFill, useFillRequest, type FillRequest } from "./fillBeforeUse";

function FillForm({ req }: { req: FillRequest }) {
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(req.holes.map((h) => [h.name, h.def])));
  const cancel = () => req.resolve(null);
  return (
    <Dialog title={`Fill in “${req.title}”`} testId="prompt-fill" onClose={cancel}>
      <form className="library-fill" onSubmit={(e) => (e.preventDefault(), finishFill(req, values))}>
        {req.holes.map((h, i) => (
          <label key={h.name} className="field">
            <span className="field-label">{h.name}</span>
            <input
              autoFocus={i === 0}
              className="quiet-textfield is-mono"
              placeholder={h.def || h.name}
              data-testid="prompt-fill-field"
              value={values[h.name] ?? ""}
              onChange={(e) => setValues({ ...values, [h.name]: e.target.value })}
              onKeyDown={(e) => {
                if (e.key !== "Enter") return;
                e.preventDefault();
                const next = e.currentTarget.closest("form")?.querySelectorAll("input")[i + 1];
                if (next instanceof HTMLInputElement) next.focus();
                else finishFill(req, values);
              }}
            />
          </label>
        ))}
        <div className="modal-foot">
          <button type="button" className="quiet-lib-btn" onClick={cancel}>Cancel</button>
          <button type="submit" className="quiet-lib-btn is-accent" data-testid="prompt-fill-done">Use prompt</button>
        </div>
      </form>
    </Dialog>
  );
}

export function FillDialog() {
  const req = useFillRequest((s) => s.current);
  return req ? <FillForm key={req.text + req.title} req={req} /> : null;
}
