// The dialog of fillBeforeUse: the placeholders' fields, each default filled in.
import { useState } from "react";
import { Dialog } from "../common/Dialog";
import { finishFill, useFillRequest, type FillRequest } from "./fillBeforeUse";
import { PlaceholderFields } from "./PlaceholderFields";

function FillForm({ req }: { req: FillRequest }) {
  const [values, setValues] = useState<Record<string, string>>(() => Object.fromEntries(req.holes.map((h) => [h.name, h.def])));
  const cancel = () => req.resolve(null);
  return (
    <Dialog title={`Fill in “${req.title}”`} testId="prompt-fill" onClose={cancel}>
      <form className="library-fill" onSubmit={(e) => (e.preventDefault(), finishFill(req, values))}>
        <PlaceholderFields holes={req.holes} values={values} onChange={setValues} onDone={() => finishFill(req, values)} testId="prompt-fill-field" />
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
