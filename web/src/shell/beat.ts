// Every endless mark on the page (a working session's dot, a running chat step, a busy host) blinks
// on one beat, kept by one timer: the root element carries `data-beat-dim` for the last part of each
// beat, and the style sheet dims the marks under it. An endless CSS animation did the same in steps,
// but the engine composited the window many times a second while one ran (under software GL, a
// quarter of a core with two terminals at work), where a changed attribute costs one frame.
//
// A mark tells the beat it is there through a one-off animation of its own (`beat-wake`): its start
// wakes the timer, which ticks while any mark it was told of still carries that animation and the
// window is looked at. An idle page with no mark keeps no timer. Marks are held only until the next
// tick finds them gone: an element, never an animation object (the engine keeps those, with their
// effects, for as long as the page lives once the page has held one).
import { isAway, onAwayChange } from "../lib/away";

/** The animation a mark carries (once, at once) to say it blinks on the beat. */
export const BEAT_WAKE = "beat-wake";
/** One beat: the marks are lit for its first LIT_MS, dimmed for the rest. */
export const BEAT_MS = 4000;
export const LIT_MS = 2600;
/** The root's attribute while the marks are dimmed. */
export const DIM_ATTRIBUTE = "data-beat-dim";

/** Where the clock `now` (ms) stands in the beat: dimmed or lit, and how long until that changes. */
export function beatPhase(now: number): { dim: boolean; next: number } {
  const at = ((now % BEAT_MS) + BEAT_MS) % BEAT_MS;
  return at < LIT_MS ? { dim: false, next: LIT_MS - at } : { dim: true, next: BEAT_MS - at };
}

const carriesWake = (view: Window, mark: Element) =>
  view
    .getComputedStyle(mark)
    .animationName.split(",")
    .some((name) => name.trim() === BEAT_WAKE);

/** Keeps the marks of `doc` on the beat; answers the stopper. */
export function keepMarksOnBeat(doc: Document = document, now: () => number = Date.now): () => void {
  const root = doc.documentElement;
  const marks = new Set<Element>();
  let timer: ReturnType<typeof setTimeout> | null = null;
  const pause = () => {
    if (timer) clearTimeout(timer);
    timer = null;
  };
  const tick = () => {
    pause();
    const view = doc.defaultView;
    for (const mark of marks) if (!mark.isConnected || !view || !carriesWake(view, mark)) marks.delete(mark);
    if (marks.size === 0) {
      root.removeAttribute(DIM_ATTRIBUTE);
      return;
    }
    // Away, the marks stay as they are until the window is looked at again.
    if (isAway()) return;
    const { dim, next } = beatPhase(now());
    root.toggleAttribute(DIM_ATTRIBUTE, dim);
    timer = setTimeout(tick, next);
  };
  const onStart = (e: Event) => {
    const mark = e.target;
    if ((e as AnimationEvent).animationName !== BEAT_WAKE || !(mark instanceof Element)) return;
    marks.add(mark);
    if (!timer) tick();
  };
  doc.addEventListener("animationstart", onStart);
  const offAway = onAwayChange((away) => (away ? pause() : tick()));
  return () => {
    doc.removeEventListener("animationstart", onStart);
    offAway();
    pause();
    marks.clear();
    root.removeAttribute(DIM_ATTRIBUTE);
  };
}
