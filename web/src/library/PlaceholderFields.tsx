// One field per placeholder, labelled with its name: Enter moves to the next field and, in the
// last one, carries on; Ctrl+Enter (⌘ on a Mac) carries on from any field.
import type { Placeholder } from "./placeholders";

interface Props {
  holes: Placeholder[];
  values: Record<string, string>;
  onChange: (values: Record<string, string>) => void;
  /** Enter in the last field (`withModifier` false) or Ctrl+Enter in any. */
  onDone: (withModifier: boolean) => void;
  testId: string;
}

export function PlaceholderFields({ holes, values, onChange, onDone, testId }: Props) {
  return (
    <>
      {holes.map((h, i) => (
        <label key={h.name} className="field">
          <span className="field-label">{h.name}</span>
          <input
            autoFocus={i === 0}
            className="quiet-textfield is-mono"
            placeholder={h.def || h.name}
            data-testid={testId}
            value={values[h.name] ?? ""}
            onChange={(e) => onChange({ ...values, [h.name]: e.target.value })}
            onKeyDown={(e) => {
              if (e.key !== "Enter") return;
              e.preventDefault();
              if (e.ctrlKey || e.metaKey) return onDone(true);
              const next = e.currentTarget.closest("form")?.querySelectorAll("input")[i + 1];
              if (next instanceof HTMLInputElement) next.focus();
              else onDone(false);
            }}
          />
        </label>
      ))}
    </>
  );
}
