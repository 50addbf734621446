// Page-wide window events, all named "caldrow:<name>" with a detail object.

export function emitPageEvent(name: string, detail: Record<string, unknown> = {}): void {
  window.dispatchEvent(new CustomEvent(`caldrow:${name}`, { detail }));
}

export function onPageEvent<T = Record<string, unknown>>(
  name: string,
  handler: (detail: T) => void,
): () => void {
  const listener = (e: Event) => handler(((e as CustomEvent).detail ?? {}) as T);
  window.addEventListener(`caldrow:${name}`, listener);
  return () => window.removeEventListener(`caldrow:${name}`, listener);
}
