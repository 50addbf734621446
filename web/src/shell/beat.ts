// Every endless mark on the page (a working session's dot, a running chat step, a busy host) blinks
// on one beat: a mark that appears is put where the document's clock says the beat is. Marks out
// of step would each cost frames of their own, and under software GL each frame recomposites the
// whole window.
//
// A mark is placed through its style (a negative delay), never through its animation object. Once
// the page has held a CSS animation's object, the engine keeps it, with its effect, for as long as
// the page lives, even after its element left the page: a window that made and deleted workspaces
// while agents worked kept every mark it had ever placed. Asking the document for all of its
// animations did the same to each one it had (a toast's, a dialog's, a block's glide).

export const BEAT = "beat";

/** The parts of a mark's computed style the beat reads: comma-separated lists, one entry per
 *  animation (a shorter list of durations or delays repeats, as CSS does). */
export interface MarkStyle {
  readonly animationName: string;
  readonly animationDuration: string;
  readonly animationDelay: string;
}

const list = (value: string) => value.split(",").map((s) => s.trim());

function milliseconds(time: string): number | null {
  const m = /^(-?\d*\.?\d+)(ms|s)$/.exec(time);
  if (!m) return null;
  return Number(m[1]) * (m[2] === "s" ? 1000 : 1);
}

/** The `animation-delay` that puts the beat's animation among the mark's at the clock's time
 *  `now` (as if it had run since the clock's start, which every mark shares), keeping the other
 *  animations' delays; null when there is no clock, no beat or no length to it. An animation just
 *  started with this delay stands at `now` modulo its duration. */
export function beatDelay(style: MarkStyle, now: CSSNumberish | null | undefined): string | null {
  if (typeof now !== "number") return null;
  const names = list(style.animationName);
  const durations = list(style.animationDuration);
  const delays = list(style.animationDelay);
  let placed = false;
  const out = names.map((name, k) => {
    const delay = delays[k % delays.length];
    const duration = milliseconds(durations[k % durations.length]);
    if (name !== BEAT || !duration || duration <= 0) return delay;
    placed = true;
    return `${-(now % duration)}ms`;
  });
  return placed ? out.join(", ") : null;
}

/** Keeps every new mark on the beat; answers the stopper. */
export function keepMarksOnBeat(doc: Document = document): () => void {
  const onStart = (e: AnimationEvent) => {
    const mark = e.target;
    if (e.animationName !== BEAT || !(mark instanceof HTMLElement) || !doc.defaultView) return;
    const delay = beatDelay(doc.defaultView.getComputedStyle(mark), doc.timeline?.currentTime);
    if (delay !== null) mark.style.animationDelay = delay;
  };
  doc.addEventListener("animationstart", onStart);
  return () => doc.removeEventListener("animationstart", onStart);
}
