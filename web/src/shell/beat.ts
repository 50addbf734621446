// Every endless mark on the page (a working session's dot, a running chat step, a busy host) blinks
// on one beat: a mark that appears takes the place in the beat of one already blinking. Marks out
// of step would each cost frames of their own, and under software GL each frame recomposites the
// whole window.

export const BEAT = "beat";

/** The beat's position for a new mark: that of the oldest other mark (marks that appear together
 *  are on the beat already only when one was there before them), or none. */
export function beatPosition(animations: Animation[], except: Animation): number | null {
  let position: number | null = null;
  for (const a of animations) {
    if (a === except || (a as CSSAnimation).animationName !== BEAT) continue;
    const t = a.currentTime;
    if (typeof t === "number" && (position === null || t > position)) position = t;
  }
  return position;
}

/** Keeps every new mark on the beat; answers the stopper. */
export function keepMarksOnBeat(doc: Document = document): () => void {
  const onStart = (e: AnimationEvent) => {
    if (e.animationName !== BEAT || !(e.target instanceof Element)) return;
    const all = doc.getAnimations();
    for (const a of e.target.getAnimations()) {
      if ((a as CSSAnimation).animationName !== BEAT) continue;
      const t = beatPosition(all, a);
      if (t !== null) a.currentTime = t;
    }
  };
  doc.addEventListener("animationstart", onStart);
  return () => doc.removeEventListener("animationstart", onStart);
}
