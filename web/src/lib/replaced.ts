// Borrowing a method of an object someone else owns for the length of one call.

/** Runs `run` with `object[key]` replaced, then puts back what was there before, whether `run`
 *  returned or threw: the object's own value, or none, so that an inherited one shows through again. */
export function withReplaced<T extends object, K extends keyof T, R>(object: T, key: K, replacement: T[K], run: () => R): R {
  const own = Object.prototype.hasOwnProperty.call(object, key);
  const before = object[key];
  object[key] = replacement;
  try {
    return run();
  } finally {
    if (own) object[key] = before;
    else delete (object as Record<PropertyKey, unknown>)[key as PropertyKey];
  }
}
