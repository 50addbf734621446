// A session's or workspace's state beside its name: a dot, and the label where there is room.
import { STATE_LABELS, type DisplayState } from "../state/displayState";

/** A state's dot and label, for places that show a state beside a name. */
export function StateMark({ state, label = false }: { state: DisplayState; label?: boolean }) {
  if (state === "idle") return null;
  return (
    <span className={`state-mark is-${state}`} data-testid="state-mark" data-state={state} aria-label={STATE_LABELS[state]}>
      <span className="state-mark-dot" aria-hidden />
      {label && <span className="state-mark-label">{STATE_LABELS[state]}</span>}
    </span>
  );
}
