// The entrance of new blocks: blocks that appear while the chat is on screen fade and rise into
// place, one after another (the user's own message from a little further, growing to full size); at most the last six, and only those inside the visible part of the
// scroll area (a long replay or a jump far back animates nothing).
import { useLayoutEffect, useRef, type RefObject } from "react";
import { animationsOn } from "../../theme/themes";

export const ENTRANCE_MS = 240;
export const ENTRANCE_STAGGER_MS = 40;
export const ENTRANCE_EASING = "cubic-bezier(0.2, 0.8, 0.2, 1)";
export const ENTRANCE_MOST = 6;

/**
 * The keys that enter: those after the last one that was there `before` (earlier blocks shown
 * again don't enter), visible, the last ENTRANCE_MOST of them, in order.
 */
export function enteringKeys(before: ReadonlySet<string>, keys: readonly string[], visible: (key: string) => boolean): string[] {
  let last = keys.length - 1;
  while (last >= 0 && !before.has(keys[last])) last--;
  return keys.slice(last + 1).filter(visible).slice(-ENTRANCE_MOST);
}

/** How a block rises into place: the user's message from 8 px at 98.5 % size, the rest from 4 px. */
export function entranceFrames(userBlock: boolean): Keyframe[] {
  const from = userBlock ? "translateY(8px) scale(0.985)" : "translateY(4px)";
  return [{ opacity: 0, transform: from }, { opacity: 1, transform: "none" }];
}

/** Animates the entries (elements with `data-key`, a user block's with `data-kind="user"`) of `scroller` that are new since the last render. */
export function useBlockEntrance(scroller: RefObject<HTMLElement | null>, keys: readonly string[]): void {
  const seen = useRef<Set<string> | null>(null);
  useLayoutEffect(() => {
    const before = seen.current;
    seen.current = new Set(keys);
    const box = scroller.current;
    // The first draw shows what was there already: nothing enters.
    if (!before || !box || !animationsOn()) return;
    const view = box.getBoundingClientRect();
    const entry = (key: string) => box.querySelector<HTMLElement>(`[data-key="${CSS.escape(key)}"]`);
    const visible = (key: string) => {
      const r = entry(key)?.getBoundingClientRect();
      return !!r && r.bottom > view.top && r.top < view.bottom;
    };
    enteringKeys(before, keys, visible).forEach((key, i) => {
      const el = entry(key);
      el?.animate(entranceFrames(el.dataset.kind === "user"), {
        duration: ENTRANCE_MS,
        delay: i * ENTRANCE_STAGGER_MS,
        easing: ENTRANCE_EASING,
        fill: "backwards",
      });
    });
  }, [scroller, keys]);
}
