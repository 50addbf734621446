/** Stands in for the app shell's own shortcuts, which listen for keys on the window, registered
 *  before any pane's: answers the keys they would have acted on (none that were already taken). */
export function windowShortcuts(): { took: string[]; stop: () => void } {
  const took: string[] = [];
  const listen = (e: KeyboardEvent) => {
    if (!e.defaultPrevented) took.push(e.key);
  };
  window.addEventListener("keydown", listen);
  return { took, stop: () => window.removeEventListener("keydown", listen) };
}
