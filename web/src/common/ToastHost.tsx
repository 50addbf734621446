import { useLayoutEffect, useRef, useState, type RefObject } from "react";
import { createPortal } from "react-dom";
import { every } from "../lib/pageClock";
import { animationsOn } from "../theme/themes";
import { toastTimeLeft, useToasts, type Toast } from "./toasts";

const ICONS: Record<Toast["kind"], string> = { info: "i", success: "✓", warning: "!", error: "×" };
// The countdown bar shrinks in steps this long rather than every frame: under software GL every
// frame the window draws costs some 5 ms of the processor, whatever changed in it, so a bar moving
// at the display's rate cost a turn's notice more than a second, and each step is a frame. Half a
// second is the longest step that still reads as a bar running down rather than a count: an 8 s
// notice's bar moves 22 px a step, as a clock's second hand moves. The steps are the page's own
// timer's: the engine composites the window at the display's rate while any CSS animation runs, in
// steps or not. They fall on the page clock's grid, so that every bar on screen steps in the same
// frame (two notices cost a frame a step, not two) and, like the page's other loops on screen,
// waits while the window is in the background: nobody watches the bar there, and it shows the
// time left again the moment the window is back.
export const BAR_STEP_MS = 500;

const barLength = (id: string, duration: number) => (toastTimeLeft(id)?.left ?? 0) / duration;

/** What of the toast's time is left, as the bar's length: it shrinks a step at a time while the
 *  toast counts down and stands still while the toasts are held. A step writes the bar's length
 *  itself rather than render the bar again: a render is a task of React's, its work and its effects,
 *  for a change of one property. A bar out of sight (its notice clipped off the stack) takes no
 *  steps, which would each cost the engine a round of its rendering for nothing, and shows the time
 *  left as it comes back. */
function CountdownBar({ id, duration, held }: { id: string; duration: number; held: boolean }) {
  const ref = useRef<HTMLSpanElement>(null);
  useLayoutEffect(() => {
    const bar = ref.current!;
    const step = () => {
      bar.style.transform = `scaleX(${barLength(id, duration)})`;
    };
    step();
    if (held) return;
    if (typeof IntersectionObserver === "undefined") return every(BAR_STEP_MS, step);
    let stop: (() => void) | null = null;
    const sight = new IntersectionObserver((entries) => {
      if (entries.at(-1)!.isIntersecting) {
        step();
        stop ??= every(BAR_STEP_MS, step);
      } else {
        stop?.();
        stop = null;
      }
    });
    sight.observe(bar);
    return () => {
      sight.disconnect();
      stop?.();
    };
  }, [id, duration, held]);
  return <span ref={ref} className="toast-bar" />;
}

function ToastItem({ t, leaving }: { t: Toast; leaving?: boolean }) {
  const dismiss = useToasts((s) => s.dismiss);
  const held = useToasts((s) => s.held);
  const counts = t.duration > 0 && toastTimeLeft(t.id) !== null;
  return (
    <div className={`toast is-${t.kind}${leaving ? " is-leaving" : ""}`} role={t.kind === "error" ? "alert" : "status"} data-testid={leaving ? undefined : "toast"} aria-hidden={leaving || undefined}>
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
      {counts && <CountdownBar id={t.id} duration={t.duration} held={held} />}
    </div>
  );
}

/** Dismissed toasts leave as copies that slide out, when animations are on. The copy takes the
 *  toast's place before the window draws again: the frame without either would show the stack
 *  jump and cost a frame of its own. */
function useLeaving(toasts: Toast[]): Toast[] {
  const prev = useRef<Toast[]>(toasts);
  const [leaving, setLeaving] = useState<Toast[]>([]);
  useLayoutEffect(() => {
    const gone = prev.current.filter((p) => !toasts.some((t) => t.id === p.id));
    prev.current = toasts;
    if (!gone.length || !animationsOn()) return;
    setLeaving((l) => [...l, ...gone]);
    const timer = setTimeout(() => setLeaving((l) => l.filter((x) => !gone.includes(x))), 180);
    return () => clearTimeout(timer);
  }, [toasts]);
  return leaving;
}

interface Span {
  left: number;
  right: number;
  top: number;
  bottom: number;
}

/** How far above the window's bottom edge the stack must end to leave the buttons of open dialogs
 *  (their footers) uncovered: 0 when none of them lies in the stack's column. */
export function clearOfFooters(footers: readonly Span[], column: Span, windowHeight: number): number {
  let lift = 0;
  for (const f of footers) {
    const inColumn = f.right > column.left && f.left < column.right;
    const onScreen = f.bottom > 0 && f.top < windowHeight;
    if (inColumn && onScreen) lift = Math.max(lift, windowHeight - f.top);
  }
  return lift;
}

/** Keeps the stack above the footer of an open dialog, as toasts come and as the window changes. */
function useAboveFooters(host: RefObject<HTMLDivElement | null>, toasts: readonly Toast[]) {
  useLayoutEffect(() => {
    const el = host.current;
    if (!el) return;
    const place = () => {
      el.style.bottom = "";
      if (!toasts.length) return;
      const footers = [...document.querySelectorAll(".modal-foot")].map((f) => f.getBoundingClientRect());
      const lift = clearOfFooters(footers, el.getBoundingClientRect(), window.innerHeight);
      if (lift > 0) el.style.bottom = `${lift}px`;
    };
    place();
    window.addEventListener("resize", place);
    return () => window.removeEventListener("resize", place);
  }, [host, toasts]);
}

export function ToastHost() {
  const toasts = useToasts((s) => s.toasts);
  const leaving = useLeaving(toasts);
  const { pause, resume } = useToasts.getState();
  const host = useRef<HTMLDivElement>(null);
  useAboveFooters(host, toasts);
  return createPortal(
    <div
      ref={host}
      className="toast-host"
      aria-live="polite"
      onPointerEnter={pause}
      onPointerLeave={resume}
      onFocus={pause}
      onBlur={resume}
      data-testid="toast-host"
    >
      {/* Newest first: the stack runs up from the bottom and drops what doesn't fit from its top. */}
      {[...toasts].reverse().map((t) => (
        <ToastItem key={t.id} t={t} />
      ))}
      {leaving.map((t) => (
        <ToastItem key={`leaving-${t.id}`} t={t} leaving />
      ))}
    </div>,
    document.body,
  );
}
