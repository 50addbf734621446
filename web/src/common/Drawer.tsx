// A side drawer: backdrop, titled head with a close button, a scrolling body and a footer.
// Escape, the backdrop and the close button all close it; a drawer holding typed work may have
// Escape and the backdrop ask first (`onDismiss`).
import { useEffect, useRef, type KeyboardEvent, type ReactNode } from "react";
import { useFocusTrap } from "./focusTrap";
import { useModal } from "./modal";

export function Drawer({ title, testId, onClose, onDismiss = onClose, footer, children, onKeyDown }: {
  title: string;
  testId?: string;
  onClose: () => void;
  onDismiss?: () => void;
  footer: ReactNode;
  children: ReactNode;
  onKeyDown?: (e: KeyboardEvent) => void;
}) {
  const box = useRef<HTMLElement>(null);
  useModal();
  useFocusTrap(box);
  useEffect(() => {
    if (!box.current?.contains(document.activeElement)) box.current?.focus();
  }, []);
  return (
    <div className="drawer-scrim" data-overlay-layer onMouseDown={(e) => e.target === e.currentTarget && onDismiss()}>
      <aside
        ref={box}
        tabIndex={-1}
        className="drawer host-editor"
        data-testid={testId}
        role="dialog"
        aria-modal="true"
        aria-label={title}
        onKeyDown={(e) => {
          onKeyDown?.(e);
          if (e.key === "Escape" && !e.defaultPrevented) {
            e.preventDefault();
            e.stopPropagation();
            onDismiss();
          }
        }}
      >
        <header className="drawer-head">
          <h2>{title}</h2>
          <button className="btn ghost" onClick={onClose} aria-label="Close">
            ✕
          </button>
        </header>
        <div className="drawer-body">{children}</div>
        <footer className="drawer-foot">{footer}</footer>
      </aside>
    </div>
  );
}
