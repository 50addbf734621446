// The move animation of blocks: rectangles remembered before a layout change or a swap glide to their new places.
import { animationsOn, MOTION } from "../theme/themes";
import { emitPageEvent } from "../lib/events";

let remembered: { at: number; rects: Map<string, DOMRect> } | null = null;
let holdUntil = 0;

export function rememberBlockRects(): void {
  const rects = new Map<string, DOMRect>();
  document.querySelectorAll<HTMLElement>('[data-testid="block"]').forEach((el) => rects.set(el.dataset.sessionId!, el.getBoundingClientRect()));
  remembered = { at: Date.now(), rects };
}

/** True while the session layer should hold its measuring back. */
export function measureHeld(): boolean {
  return Date.now() < holdUntil;
}

export function playBlockMoves(): void {
  const r = remembered;
  remembered = null;
  if (!r || Date.now() - r.at > 1500 || !animationsOn()) return;
  const moves: Animation[] = [];
  document.querySelectorAll<HTMLElement>('[data-testid="block"]').forEach((el) => {
    const before = r.rects.get(el.dataset.sessionId!);
    if (!before) return;
    const now = el.getBoundingClientRect();
    if (Math.abs(before.left - now.left) < 1 && Math.abs(before.top - now.top) < 1 && Math.abs(before.width - now.width) < 1 && Math.abs(before.height - now.height) < 1) return;
    const sx = before.width / Math.max(1, now.width);
    const sy = before.height / Math.max(1, now.height);
    el.style.zIndex = "3";
    const a = el.animate(
      [{ transformOrigin: "0 0", transform: `translate(${before.left - now.left}px, ${before.top - now.top}px) scale(${sx}, ${sy})` }, { transformOrigin: "0 0", transform: "none" }],
      { duration: 200, easing: MOTION.emphasis },
    );
    a.onfinish = a.oncancel = () => (el.style.zIndex = "");
    moves.push(a);
  });
  if (!moves.length) return;
  holdUntil = Date.now() + 260;
  void Promise.allSettled(moves.map((m) => m.finished)).then(() => {
    holdUntil = 0;
    emitPageEvent("stage-remeasure");
  });
}
