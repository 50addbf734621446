// Full garbage collections after the page lets go of something large.
//
// The engine collects young objects often and old ones only as its heap grows. A closed terminal's
// emulator, buffer, renderer and element tree are old by the time they are let go, so they waited
// as garbage: an hour of opening and closing terminals held hundreds of megabytes of it. Our module
// in the web process (src/web_process) gives the page `__CALDROW_COLLECT__`, a full collection at
// once; it pauses the page for tens of milliseconds, so it runs a moment after the release, once for
// releases that come in a row, and no more often than every `MIN_GAP_MS`. Idle, it never runs.

declare global {
  interface Window {
    __CALDROW_COLLECT__?: () => void;
  }
}

/** How long after a release the collection runs: the rest of a close (its effects, a workspace's
 *  other terminals) lets go meanwhile and shares it. */
export const DELAY_MS = 2_000;
/** The shortest time between two collections, however much is let go. */
export const MIN_GAP_MS = 15_000;

let timer: ReturnType<typeof setTimeout> | null = null;
let last = -Infinity;

function collect(): void {
  timer = null;
  last = Date.now();
  window.__CALDROW_COLLECT__?.();
}

/** Says the page has let go of something large; a full collection follows. */
export function collectSoon(): void {
  if (timer || !window.__CALDROW_COLLECT__) return;
  const at = Math.max(Date.now() + DELAY_MS, last + MIN_GAP_MS);
  timer = setTimeout(collect, at - Date.now());
}

/** Tests: forget the last collection and any pending one. */
export function resetCollector(): void {
  if (timer) clearTimeout(timer);
  timer = null;
  last = -Infinity;
}
