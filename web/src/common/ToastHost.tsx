import { createPortal } from "react-dom";
import { toastTimeLeft, useToasts, type Toast } from "./toasts";

const ICONS: Record<Toast["kind"], string> = { info: "i", success: "✓", warning: "!", error: "×" };

function ToastItem({ t }: { t: Toast }) {
  const dismiss = useToasts((s) => s.dismiss);
  const held = useToasts((s) => s.held);
  const timing = t.duration > 0 ? toastTimeLeft(t.id) : null;
  const frac = timing ? timing.left / t.duration : 0;
  return (
    <div className={`toast is-${t.kind}`} role={t.kind === "error" ? "alert" : "status"} data-testid="toast">
      <span className="toast-icon" aria-hidden>
        {ICONS[t.kind]}
      </span>
      <div className="toast-text">
        <div className="toast-title">{t.title}</div>
        {t.body && <div className="toast-body">{t.body}</div>}
      </div>
      {t.action && (
        <button
          className="toast-action"
          onClick={() => {
            dismiss(t.id);
            t.action!.run();
          }}
        >
          {t.action.label}
        </button>
      )}
      <button className="toast-close" aria-label="Dismiss" onClick={() => dismiss(t.id)}>
        ×
      </button>
      {timing && (
        <span
          className="toast-bar"
          style={{
            transform: `scaleX(${frac})`,
            animation: held ? "none" : `toast-bar ${timing.left}ms linear forwards`,
          }}
        />
      )}
    </div>
  );
}

export function ToastHost() {
  const toasts = useToasts((s) => s.toasts);
  const { pause, resume } = useToasts.getState();
  return createPortal(
    <div
      className="toast-host"
      aria-live="polite"
      onPointerEnter={pause}
      onPointerLeave={resume}
      onFocus={pause}
      onBlur={resume}
      data-testid="toast-host"
    >
      {toasts.map((t) => (
        <ToastItem key={t.id} t={t} />
      ))}
    </div>,
    document.body,
  );
}
