// Calls back whenever an element's box or the window changes size.

/** Runs `run` on every change of `el`'s size and every resize of the window; answers the remover. */
export function whenResized(el: Element, run: () => void): () => void {
  const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => run()) : null;
  ro?.observe(el);
  window.addEventListener("resize", run);
  return () => {
    ro?.disconnect();
    window.removeEventListener("resize", run);
  };
}
