// Focus traps of modal surfaces: Tab cycles inside the newest trap; focus returns when it ends.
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
  let next: HTMLElement;
  if (i < 0) next = e.shiftKey ? items[items.length - 1] : items[0];
  else if (e.shiftKey) next = items[(i - 1 + items.length) % items.length];
  else next = items[(i + 1) % items.length];
  e.preventDefault();
  next.focus();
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

// The element that lost the focus at the latest focus change: a surface that focuses its own field
// as it mounts, before its trap starts, still gives the focus back to where it was (a terminal).
let focusLeft: Element | null = null;
document.addEventListener("focusin", (e) => (focusLeft = e.relatedTarget instanceof Element ? e.relatedTarget : null), true);

export function trap(container: HTMLElement, returnFocus = true): () => void {
  const active = document.activeElement;
  const from = active && container.contains(active) ? focusLeft : active;
  const before = from instanceof HTMLElement && !container.contains(from) && from !== document.body ? from : null;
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
    if (!returnFocus || !before) return;
    requestAnimationFrame(() => {
      const lost = !document.activeElement || document.activeElement === document.body || container.contains(document.activeElement) || !document.activeElement.isConnected;
      if (lost && before.isConnected && before.getClientRects().length > 0) before.focus();
    });
  };
}

export function useFocusTrap(ref: RefObject<HTMLElement | null>, active = true, returnFocus = true): void {
  useEffect(() => {
    if (!active || !ref.current) return;
    return trap(ref.current, returnFocus);
  }, [ref, active, returnFocus]);
}
