// A plain modal dialog: backdrop, titled head with a close button, focus trap, Escape closes.
import { useEffect, useId, useRef, type ReactNode } from "react";
import { useModal } from "./modal";
import { useFocusTrap } from "./focusTrap";

export function Dialog({ title, testId, onClose, children }: { title: string; testId?: string; onClose: () => void; children: ReactNode }) {
  const box = useRef<HTMLDivElement>(null);
  const titleId = useId();
  useModal();
  useFocusTrap(box);
  // Keys go to the dialog from the start, so Escape closes it.
  useEffect(() => {
    if (!box.current?.contains(document.activeElement)) box.current?.focus();
  }, []);
  return (
    <div className="modal-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div ref={box} tabIndex={-1} className="modal" role="dialog" aria-modal="true" aria-labelledby={titleId} data-testid={testId} onKeyDown={(e) => e.key === "Escape" && !e.defaultPrevented && onClose()}>
        <header className="modal-head">
          <h2 id={titleId}>{title}</h2>
          <button type="button" className="quiet-icon-btn" aria-label="Close" onClick={onClose}>✕</button>
        </header>
        {children}
      </div>
    </div>
  );
}
