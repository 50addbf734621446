// Focus traps of modal surfaces: Tab cycles inside the newest trap; focus returns when it ends.
// Surfaces that trap nothing (the review, a chat's lightbox) give it back the same way: rememberFocus.
import { useEffect, type RefObject } from "react";

const stack: HTMLElement[] = [];
const FOCUSABLE = 'a[href], button:not([disabled]), input:not([disabled]), select:not([disabled]), textarea:not([disabled]), [tabindex]:not([tabindex="-1"])';

function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getClientRects().length > 0 || el === document.activeElement);
}

/** Focuses the surface itself, so that its keys (Escape above all) are heard there. */
function focusSurface(container: HTMLElement): void {
  if (!container.hasAttribute("tabindex")) container.tabIndex = -1;
  container.focus({ preventScroll: true });
}

function onKey(e: KeyboardEvent) {
  const top = stack[stack.length - 1];
  if (!top) return;
  // The focused element went away under the surface (a row removed, a box closed): the key is the
  // surface's, not the page's behind it.
  if (e.target === document.body && !top.contains(document.activeElement)) {
    e.stopPropagation();
    focusSurface(top);
    if (!top.dispatchEvent(new KeyboardEvent(e.type, e))) e.preventDefault();
    return;
  }
  if (e.key !== "Tab" || e.defaultPrevented) return;
  const items = focusables(top);
  if (items.length === 0) return;
  const i = items.indexOf(document.activeElement as HTMLElement);
  // Between the ends the browser's own Tab moves the focus: WebKit shows the ring of a button only
  // when the keyboard moved the focus there, not a script.
  if (i >= 0 && i !== (e.shiftKey ? 0 : items.length - 1)) return;
  // From outside the trap's list, or past one end, the focus goes round to the other end.
  const next = e.shiftKey ? items[items.length - 1] : items[0];
  e.preventDefault();
  next.focus({ focusVisible: true } as FocusOptions);
}

const inertMarks = new Set<HTMLElement>();

/** Everything beside the newest trap's ancestors becomes inert, except the toast host and the confirm overlay. */
function applyInert(): void {
  for (const el of inertMarks) el.inert = false;
  inertMarks.clear();
  const top = stack[stack.length - 1];
  if (!top) return;
  for (let el: HTMLElement | null = top; el && el !== document.body; el = el.parentElement) {
    const parent: HTMLElement | null = el.parentElement;
    if (!parent) break;
    for (const sib of Array.from(parent.children)) {
      if (sib === el || !(sib instanceof HTMLElement) || sib.inert) continue;
      if (sib.classList.contains("toast-host") || sib.classList.contains("confirm-overlay") || sib.querySelector(":scope > .toast-host, :scope > .confirm-overlay")) continue;
      sib.inert = true;
      inertMarks.add(sib);
    }
  }
}

// The last elements that had the focus, newest first: a surface that focuses its own field as it
// mounts still knows the terminal it came from, and a surface opened from another one (the shortcut
// sheet from the palette) still finds it once the one between has gone.
const recent: Element[] = [];
document.addEventListener(
  "focusin",
  (e) => {
    if (!(e.target instanceof Element) || e.target === document.body) return;
    const at = recent.indexOf(e.target);
    if (at >= 0) recent.splice(at, 1);
    recent.unshift(e.target);
    recent.length = Math.min(recent.length, 8);
  },
  true,
);

/** A surface: an element, or a selector for one that may not be in the page yet. */
type Surface = HTMLElement | string;

const inside = (surface: Surface, el: Element) => (typeof surface === "string" ? !!el.closest(surface) : surface.contains(el));

/** Whether keys sent to `el` reach someone: it is in the page, laid out, and neither inert nor
 *  hidden from the user (a terminal of a workspace not on screen is hidden that way, still laid out
 *  off screen). */
function usable(el: Element): el is HTMLElement {
  return el instanceof HTMLElement && el.isConnected && !el.closest('[inert], [aria-hidden="true"]') && el.getClientRects().length > 0;
}

/** The first of the remembered elements still usable. */
function returnTarget(remembered: Element[], surface: Surface): HTMLElement | null {
  return remembered.find((el): el is HTMLElement => usable(el) && !inside(surface, el)) ?? null;
}

/**
 * Notes where the focus is as `surface` opens, and where it was just before: the element focused
 * now is often about to go (the palette's field, when one of its commands opens the surface). The
 * function answered gives the focus back to the first of them still usable, unless the focus went
 * somewhere usable meanwhile. It waits a frame: the surface must be gone by then, and the inert
 * marks of its trap too, since an inert element refuses the focus.
 */
export function rememberFocus(surface: Surface): () => void {
  const remembered = [document.activeElement, ...recent].filter((el): el is Element => !!el && el !== document.body && !inside(surface, el));
  return () =>
    requestAnimationFrame(() => {
      const now = document.activeElement;
      if (focusIsLost() || (now && inside(surface, now))) returnTarget(remembered, surface)?.focus();
    });
}

/** Whether keys typed now would go nowhere: the focus is on the body, or on an element no longer
 *  usable. */
export function focusIsLost(): boolean {
  const now = document.activeElement;
  return !now || now === document.body || !usable(now);
}

/** Whether the focus rests on the title bar's controls (a button clicked before, "Tasks" say): they
 *  stay on screen whatever view is shown, so they hold the keyboard past a view that opens. */
function focusOnTitleBar(): boolean {
  return !!document.activeElement?.closest(".title-space");
}

/**
 * A view that opens with the keyboard nowhere (the terminal it was opened from is hidden, the
 * palette's field is gone) or on the title bar gives it to `target`, so that the keys typed next
 * reach the view. It waits a frame, as the palette does before handing the focus back: what the
 * palette hands back keeps it. A target drawn only once something has loaded waits for `ready`.
 */
export function useFocusWhenLost(target: RefObject<HTMLElement | null>, ready = true): void {
  useEffect(() => {
    if (!ready) return;
    const frame = requestAnimationFrame(() => {
      if (focusIsLost() || focusOnTitleBar()) target.current?.focus({ preventScroll: true });
    });
    return () => cancelAnimationFrame(frame);
  }, [target, ready]);
}

export function trap(container: HTMLElement): () => void {
  const giveFocusBack = rememberFocus(container);
  if (stack.length === 0) document.addEventListener("keydown", onKey, true);
  stack.push(container);
  applyInert();
  // Keys typed right after the surface opens (Escape above all) must reach it, not the page under it.
  if (!container.contains(document.activeElement)) focusSurface(container);
  return () => {
    const i = stack.indexOf(container);
    if (i >= 0) stack.splice(i, 1);
    applyInert();
    if (stack.length === 0) document.removeEventListener("keydown", onKey, true);
    giveFocusBack();
  };
}

export function useFocusTrap(ref: RefObject<HTMLElement | null>, active = true): void {
  useEffect(() => {
    if (!active || !ref.current) return;
    return trap(ref.current);
  }, [ref, active]);
}
