// Whether the window is in the background: hidden (minimised, on another desktop) or without the
// keyboard focus. Work that only matters to someone looking (redraw checks, loops on screen, the
// focused terminal's folder) waits meanwhile; the root element carries `data-away` so that the
// style sheet can pause its endless animations too.

type Listener = (away: boolean) => void;

const listeners = new Set<Listener>();
let away = false;
let blurred = false;
let watching = false;

function update(): void {
  const now = blurred || document.visibilityState === "hidden";
  if (now === away) return;
  away = now;
  document.documentElement.toggleAttribute("data-away", away);
  for (const listener of [...listeners]) listener(away);
}

/** Starts following the window (once; the page does it at start so the style sheet sees it). The
 *  focus counts from the window's own focus and blur events: a page that starts in a window the
 *  desktop has not focused yet (no window manager, a start in the background) counts as looked at
 *  until it is first left. */
export function watchAway(): void {
  if (watching) return;
  watching = true;
  window.addEventListener("focus", () => {
    blurred = false;
    update();
  });
  window.addEventListener("blur", () => {
    blurred = true;
    update();
  });
  document.addEventListener("visibilitychange", update);
  update();
}

/** True while the window is hidden or unfocused. */
export function isAway(): boolean {
  watchAway();
  return away;
}

/** Calls `listener` with each change of isAway; answers the unsubscriber. */
export function onAwayChange(listener: Listener): () => void {
  watchAway();
  listeners.add(listener);
  return () => listeners.delete(listener);
}
