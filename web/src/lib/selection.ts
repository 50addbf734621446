// Multi-selection helpers shared by lists that pick with Ctrl-click and Shift-click.

/** A copy of the set with the key added, or taken out when it was there. */
export function toggled<T>(set: Set<T>, key: T): Set<T> {
  const next = new Set(set);
  if (next.has(key)) next.delete(key);
  else next.add(key);
  return next;
}

/** The keys from the anchor to the target in list order (the target alone without an anchor). */
export function rangeOf<T>(keys: T[], anchor: T | null | undefined, target: T): T[] {
  const a = anchor == null ? -1 : keys.indexOf(anchor);
  const b = keys.indexOf(target);
  if (b < 0) return [];
  const [lo, hi] = a < 0 ? [b, b] : [Math.min(a, b), Math.max(a, b)];
  return keys.slice(lo, hi + 1);
}
