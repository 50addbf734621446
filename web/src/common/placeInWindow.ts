// Keeping a menu whole inside the window. A menu is drawn fixed on the page's own layer, never
// inside the panel it was opened from, so that no block or pane it stands over can cut it; it is
// placed at the pointer or under its anchor, capped at the window's height, and placed again
// whenever the window or the menu changes size.
import { useLayoutEffect, type RefObject } from "react";
import { MARGIN, placeAtPoint, placeUnder, type AnchorRect } from "./menuModel";
import { whenResized } from "../lib/whenResized";

export type MenuAnchor = { x: number; y: number } | AnchorRect;

/** Places the fixed element `el` by `anchor`; `body` (the menu's own list, `el` itself by default)
 *  scrolls when the menu is taller than the window. */
export function placeInWindow(el: HTMLElement, anchor: MenuAnchor, body: HTMLElement = el): void {
  const win = { w: window.innerWidth, h: window.innerHeight };
  body.style.maxHeight = "";
  body.style.overflowY = "";
  const room = Math.max(0, win.h - 2 * MARGIN);
  const tall = el.offsetHeight > room;
  const size = { w: el.offsetWidth, h: tall ? room : el.offsetHeight };
  const p = "x" in anchor ? placeAtPoint(anchor.x, anchor.y, size, win) : placeUnder(anchor, size, win);
  el.style.left = `${p.left}px`;
  el.style.top = `${p.top}px`;
  if (tall) {
    body.style.maxHeight = `${room}px`;
    body.style.overflowY = "auto";
  }
}

/** Keeps the fixed element at `ref` placed by `anchor` while it is open (`anchor` not null);
 *  `key` changes when it is opened anew. */
export function usePlacedInWindow(ref: RefObject<HTMLElement | null>, anchor: MenuAnchor | null, key: unknown, body?: () => HTMLElement | null): void {
  useLayoutEffect(() => {
    const el = ref.current;
    if (!el || !anchor) return;
    const place = () => placeInWindow(el, anchor, body?.() ?? el);
    place();
    return whenResized(el, place);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
}
