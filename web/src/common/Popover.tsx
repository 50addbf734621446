// Anchored popovers: placed under (or above) their anchor, closed by Escape or a press outside.
// As pickers they also take the focus to their checked (or first) row, close on Tab or when the
// focus leaves their scope, slide a highlight to the row under the pointer or focus, and fade out.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode, type RefObject } from "react";
import { createPortal } from "react-dom";
import { placePopover } from "./menuModel";

interface Props {
  anchor: RefObject<HTMLElement | null>;
  open: boolean;
  onClose: () => void;
  align?: "left" | "right" | "center";
  width?: number;
  /** A cap on the height; the content scrolls beyond it. */
  maxHeight?: number;
  role?: string;
  label?: string;
  testId?: string;
  className?: string;
  /** Picker behaviour: first focus on a row, Tab closes, sliding highlight, fade on close. */
  picker?: boolean;
  /** With `picker`: the focus moving outside the anchor's closest element of this selector closes it. */
  scope?: string;
  /** With `picker`: false while the rows are still loading, so the first focus waits for them. */
  ready?: boolean;
  children: ReactNode;
}

/** The rows keys move between: enabled buttons and other controls that take the focus. */
const ROWS = 'button:not([disabled]), [tabindex="0"]';
export const FADE_MS = 120;

/** Where a key moves the focus among `count` rows from `index` (-1: none); null for other keys. */
export function moveIndex(key: string, index: number, count: number): number | null {
  if (count === 0) return null;
  switch (key) {
    case "ArrowDown":
      return index < 0 ? 0 : (index + 1) % count;
    case "ArrowUp":
      return index < 0 ? count - 1 : (index - 1 + count) % count;
    case "Home":
      return 0;
    case "End":
      return count - 1;
    default:
      return null;
  }
}

/** A chip's key handler: ArrowDown and ArrowUp open its picker (which then focuses a row). */
export function opensOnArrow(open: () => void) {
  return (e: React.KeyboardEvent) => {
    if (e.key !== "ArrowDown" && e.key !== "ArrowUp") return;
    e.preventDefault();
    open();
  };
}

const reducedMotion = () => typeof window.matchMedia !== "function" || window.matchMedia("(prefers-reduced-motion: reduce)").matches;

/** Keeps a closed picker on screen for its fade; answers whether it still shows and whether it is closing. */
function useFade(open: boolean, fades: boolean): { shown: boolean; closing: boolean } {
  const [lingering, setLingering] = useState(false);
  const wasOpen = useRef(open);
  useEffect(() => {
    if (wasOpen.current && !open && fades && !reducedMotion()) {
      setLingering(true);
      const t = setTimeout(() => setLingering(false), FADE_MS);
      wasOpen.current = open;
      return () => clearTimeout(t);
    }
    wasOpen.current = open;
    setLingering(false);
  }, [open, fades]);
  return { shown: open || lingering, closing: !open && lingering };
}

export function Popover({ anchor, open, onClose, align = "left", width = 280, maxHeight, role = "menu", label, testId, className, picker = false, scope, ready = true, children }: Props) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState<{ left: number; top: number; maxHeight: number | null } | null>(null);
  const [spot, setSpot] = useState<{ top: number; height: number } | null>(null);
  // The row the highlight sits on, measured again whenever the content moves.
  const spotRow = useRef<Element | null>(null);
  const follow = useCallback((row: Element | null) => {
    spotRow.current = row;
    setSpot(spotOf(row, ref.current));
  }, []);
  const { shown, closing } = useFade(open, picker);

  useLayoutEffect(() => {
    if (!open) return;
    const place = () => {
      const a = anchor.current?.getBoundingClientRect();
      const el = ref.current;
      if (!a || !el) return;
      const h = maxHeight != null ? Math.min(maxHeight, el.scrollHeight) : el.scrollHeight;
      const p = placePopover(a, { w: width, h }, { w: window.innerWidth, h: window.innerHeight }, align);
      const cap = maxHeight != null && h < el.scrollHeight ? Math.min(maxHeight, p.maxHeight ?? Infinity) : p.maxHeight;
      setPos({ left: p.left, top: p.top, maxHeight: cap });
      if (spotRow.current) setSpot(spotOf(spotRow.current.isConnected ? spotRow.current : null, el));
    };
    place();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(place) : null;
    if (ref.current) ro?.observe(ref.current);
    window.addEventListener("resize", place);
    window.addEventListener("scroll", place, true);
    return () => {
      ro?.disconnect();
      window.removeEventListener("resize", place);
      window.removeEventListener("scroll", place, true);
    };
  }, [open, anchor, align, width, maxHeight]);

  // A picker hands the focus to its checked row, else its first enabled one, once its rows are there.
  const focusedOnce = useRef(false);
  useEffect(() => {
    if (!open) focusedOnce.current = false;
    if (!open || !picker || !ready || focusedOnce.current) return;
    focusedOnce.current = true;
    const el = ref.current;
    const row = el?.querySelector<HTMLElement>('[aria-checked="true"]:not([disabled]):not([role="switch"])') ?? el?.querySelector<HTMLElement>(ROWS);
    row?.focus();
  }, [open, picker, ready]);

  useEffect(() => {
    if (!open) return;
    const onDown = (e: PointerEvent) => {
      const t = e.target as Node;
      if (ref.current?.contains(t) || anchor.current?.contains(t)) return;
      onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") {
        const inside = !!ref.current?.contains(document.activeElement);
        e.preventDefault();
        e.stopPropagation();
        onClose();
        if (inside || !picker) anchor.current?.focus();
      } else if ((e.ctrlKey || e.metaKey) && !["Control", "Meta", "Shift", "Alt"].includes(e.key)) onClose();
    };
    const onFocus = (e: FocusEvent) => {
      const t = e.target as Node | null;
      if (!t || !(t instanceof Node) || ref.current?.contains(t)) return;
      const region = scope ? anchor.current?.closest(scope) : anchor.current;
      if (region && !region.contains(t)) onClose();
    };
    window.addEventListener("pointerdown", onDown, true);
    window.addEventListener("keydown", onKey, true);
    if (picker) document.addEventListener("focusin", onFocus);
    return () => {
      window.removeEventListener("pointerdown", onDown, true);
      window.removeEventListener("keydown", onKey, true);
      document.removeEventListener("focusin", onFocus);
    };
  }, [open, onClose, anchor, picker, scope]);

  const highlight = useCallback(
    (target: EventTarget | null) => {
      if (!picker || !ref.current) return;
      if (!(target instanceof Element)) return follow(null);
      const row = target.closest<HTMLElement>(ROWS);
      if (!row || !ref.current.contains(row)) return follow(null);
      follow(row.closest("[data-pop-row]") ?? row);
    },
    [picker, follow],
  );

  if (!shown) return null;
  const onKeyDown = (e: React.KeyboardEvent) => {
    if (picker && e.key === "Tab") {
      e.preventDefault();
      onClose();
      anchor.current?.focus();
      return;
    }
    const rows = [...(ref.current?.querySelectorAll<HTMLElement>(ROWS) ?? [])];
    // The keys of a slider or a text field are its own.
    const own = (e.target as HTMLElement).closest?.('[role="slider"], input, textarea');
    if (own && (e.key === "Home" || e.key === "End" || own.getAttribute("role") === "slider")) return;
    const next = moveIndex(e.key, rows.indexOf(document.activeElement as HTMLElement), rows.length);
    if (next == null) return;
    e.preventDefault();
    rows[next].focus();
  };
  return createPortal(
    <div
      ref={ref}
      className={`quiet-popover${picker ? " is-picker" : ""}${closing ? " is-closing" : ""}${className ? ` ${className}` : ""}`}
      role={role}
      aria-label={label}
      data-testid={testId}
      onKeyDown={closing ? undefined : onKeyDown}
      onPointerOver={(e) => highlight(e.target)}
      onPointerLeave={() => picker && highlight(ref.current?.contains(document.activeElement) ? document.activeElement : null)}
      onFocus={(e) => highlight(e.target)}
      style={{
        position: "fixed",
        left: pos?.left ?? -9999,
        top: pos?.top ?? -9999,
        width,
        maxHeight: pos?.maxHeight ?? undefined,
        overflowY: pos?.maxHeight ? "auto" : undefined,
        pointerEvents: closing ? "none" : undefined,
      }}
    >
      {picker && spot && <div className="quiet-pop-spot" aria-hidden style={{ top: spot.top, height: spot.height }} />}
      {children}
    </div>,
    document.body,
  );
}

/** A row's place inside the pop-over's scrolled content. */
function spotOf(row: Element | null, pop: HTMLElement | null): { top: number; height: number } | null {
  if (!row || !pop) return null;
  const r = row.getBoundingClientRect();
  return { top: r.top - pop.getBoundingClientRect().top - pop.clientTop + pop.scrollTop, height: r.height };
}
