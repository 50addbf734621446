// The name field of an entry being named: Enter saves, Escape gives up, leaving the field saves
// quietly.
import type { Edit } from "./useNameEdit";

export function EditField({ edit, setEdit, inputRef, commit, placeholder }: {
  edit: Edit;
  setEdit: (e: Edit | null) => void;
  inputRef: React.RefObject<HTMLInputElement | null>;
  commit: (quiet: boolean) => Promise<void>;
  placeholder: string;
}) {
  return (
    <span className="edit-field">
      <input
        ref={inputRef}
        data-testid="file-edit"
        value={edit.value}
        readOnly={edit.saving}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(e) => setEdit({ ...edit, value: e.target.value, error: null })}
        onClick={(e) => e.stopPropagation()}
        onKeyDown={(e) => {
          e.stopPropagation();
          if (e.key === "Enter") {
            e.preventDefault();
            void commit(false);
          } else if (e.key === "Escape") {
            e.preventDefault();
            setEdit(null);
          }
        }}
        onBlur={() => document.hasFocus() && void commit(true)}
      />
      {edit.saving && <span className="spinner" aria-label="Saving" />}
      {edit.error && (
        <small className="field-error" role="alert">
          {edit.error}
        </small>
      )}
    </span>
  );
}

