import { useEffect, useRef, type ReactNode } from "react";
import { useConfirm } from "./confirm";
import { useFocusTrap } from "./focusTrap";

// A name a question is about (a branch such as "feat/second-wt", a path, a file name) reads as
// another name when the line breaks at its hyphen or slash: it stays on one line, and breaks only
// when it is longer than a whole line.
const NAME = /(\S*\w[-/._]\w\S*)/;
export function keepNamesWhole(text: string): ReactNode[] {
  return text.split(NAME).map((part, i) => (i % 2 ? <span key={i} className="unbroken-name">{part}</span> : part));
}

export function ConfirmDialog() {
  const current = useConfirm((s) => s.current);
  const answer = useConfirm((s) => s.answer);
  const box = useRef<HTMLDivElement>(null);
  const cancelBtn = useRef<HTMLButtonElement>(null);
  const confirmBtn = useRef<HTMLButtonElement>(null);
  // One trap for the whole queue: the focus goes back once the last request is answered.
  useFocusTrap(box, !!current);

  useEffect(() => {
    if (!current) return;
    (current.danger ? cancelBtn : confirmBtn).current?.focus();
    const onKey = (e: KeyboardEvent) => {
      const inside = e.target instanceof Node && !!box.current?.contains(e.target);
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        answer(current.id, "cancel");
      } else if (e.key === "Enter") {
        if (!inside) {
          e.preventDefault();
          e.stopPropagation();
        }
      } else if (e.key !== "Tab" && (!inside || e.ctrlKey || e.metaKey)) {
        e.preventDefault();
        e.stopPropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, [current, answer]);

  if (!current) return null;
  return (
    <div className="confirm-overlay" onMouseDown={(e) => e.target === e.currentTarget && answer(current.id, "cancel")}>
      <div ref={box} className="confirm-dialog" role="alertdialog" aria-modal="true" aria-labelledby="confirm-title" data-testid="confirm-dialog">
        {current.danger && (
          <span className="confirm-warn" aria-hidden>
            !
          </span>
        )}
        <h2 id="confirm-title">{keepNamesWhole(current.title)}</h2>
        {current.message && <p>{keepNamesWhole(current.message)}</p>}
        {current.items && current.items.length > 0 && (
          <ul className="confirm-items">
            {current.items.map((it, i) => (
              <li key={i}>{it}</li>
            ))}
          </ul>
        )}
        <div className="confirm-buttons">
          <button ref={cancelBtn} className="quiet-lib-btn" onClick={() => answer(current.id, "cancel")} data-testid="confirm-cancel">
            {current.cancelLabel ?? "Cancel"}
          </button>
          {current.altLabel && (
            <button className="quiet-lib-btn is-soft" onClick={() => answer(current.id, "alt")}>
              {current.altLabel}
            </button>
          )}
          <button
            ref={confirmBtn}
            className={`quiet-lib-btn ${current.danger ? "is-danger" : "is-accent"}`}
            onClick={() => answer(current.id, "confirm")}
            data-testid="confirm-ok"
          >
            {current.confirmLabel ?? "Confirm"}
          </button>
        </div>
      </div>
    </div>
  );
}
