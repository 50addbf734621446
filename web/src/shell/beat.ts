// Every endless mark on the page (a working session's dot, a running chat step, a busy host) blinks
// on one beat: a mark that appears is put where the document's clock says the beat is. Marks out
// of step would each cost frames of their own, and under software GL each frame recomposites the
// whole window.
//
// Only the new mark's own animation is touched. Asking the document for all of its animations
// gives each one (a toast's, a dialog's, a block's glide) an object of the page's, and the engine
// keeps those, with what they point to, after their element left the page: a window that opens
// and closes terminals while agents work piled up several with each terminal.

export const BEAT = "beat";

/** A mark's animation, as much of it as the beat needs. */
export interface BeatAnimation {
  readonly animationName?: string;
  currentTime: CSSNumberish | null;
}

/** Puts the beat's animations among `animations` at the clock's time `now`: every mark placed so
 *  shows the same phase, the clock's own. Answers how many it placed. */
export function putOnBeat(animations: readonly BeatAnimation[], now: CSSNumberish | null | undefined): number {
  if (typeof now !== "number") return 0;
  let placed = 0;
  for (const a of animations) {
    if (a.animationName !== BEAT) continue;
    a.currentTime = now;
    placed++;
  }
  return placed;
}

/** Keeps every new mark on the beat; answers the stopper. */
export function keepMarksOnBeat(doc: Document = document): () => void {
  const onStart = (e: AnimationEvent) => {
    if (e.animationName !== BEAT || !(e.target instanceof Element)) return;
    putOnBeat(e.target.getAnimations() as unknown as BeatAnimation[], doc.timeline?.currentTime);
  };
  doc.addEventListener("animationstart", onStart);
  return () => doc.removeEventListener("animationstart", onStart);
}
