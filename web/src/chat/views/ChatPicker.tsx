// The pickers of the composer's controls row (permission mode, model, the "More" menu): a head and
// rows of label and hint, one of them perhaps checked, in a picker pop-over scoped to the chat.
import type { ReactNode, RefObject } from "react";
import { Popover } from "../../common/Popover";

export interface PickRow {
  key: string;
  label: string;
  hint?: string;
  icon?: ReactNode;
  /** Set for rows of a choice: whether this one is chosen. */
  checked?: boolean;
  disabled?: boolean;
  danger?: boolean;
  testId?: string;
  run: () => void;
}

/** The props every pop-over of the controls row shares. */
export const CHAT_POP = { picker: true, scope: ".chat-view" } as const;

export function ChatPicker(props: {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  title: string;
  rows: readonly PickRow[];
  width?: number;
  testId?: string;
  children?: ReactNode;
}) {
  const { anchor, open, onClose, title, rows, width = 300, testId, children } = props;
  return (
    <Popover anchor={anchor} open={open} onClose={onClose} width={width} label={title} testId={testId} {...CHAT_POP}>
      <div className="chat-pop chat-picker">
        <div className="chat-pop-head">
          <strong>{title}</strong>
        </div>
        {rows.map((r) => (
          <button
            key={r.key}
            type="button"
            role={r.checked === undefined ? "menuitem" : "menuitemradio"}
            aria-checked={r.checked}
            className={`chat-pick-row${r.danger ? " is-danger" : ""}${r.checked ? " is-checked" : ""}`}
            disabled={r.disabled}
            data-testid={r.testId}
            onClick={() => {
              onClose();
              anchor.current?.focus();
              r.run();
            }}
          >
            {r.icon && <span className="chat-pick-icon">{r.icon}</span>}
            <span className="chat-pick-text">
              <span className="chat-pick-label">{r.label}</span>
              {r.hint && <span className="chat-pick-hint">{r.hint}</span>}
            </span>
            {r.checked && (
              <span className="chat-pick-check" aria-hidden>
                ✓
              </span>
            )}
          </button>
        ))}
        {children}
      </div>
    </Popover>
  );
}
