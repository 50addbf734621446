// A terminal coming on screen and leaving it. Becoming active builds the screen the first time,
// shows the renderer and refits. Only that: showing repaints with a cleared glyph cache, and doing
// it on every size change left the terminal blank while the window grew or a block came. Leaving
// the screen starts the countdown that gives the renderer back, or gives it back at once when the
// terminal left before its prompt was seen. Either way the back end hears of it, which lets the
// output of a terminal nobody watches wait a moment for the page's other deliveries (a session
// not made yet hears it once it is: SessionStart).
import { useEffect, type RefObject } from "react";
import { commands } from "../ipc/commands";
import type { Live } from "./live";

export function useOnScreen(live: RefObject<Live | null>, active: boolean, id: string): void {
  useEffect(() => {
    const l = live.current;
    if (!l) return;
    commands.ptyOnScreen(id, active).catch(() => undefined);
    if (!active) {
      l.renderer.hide({ atOnce: l.prompt !== "seen" });
      return;
    }
    if (l.prompt === "unseen") l.prompt = "seen";
    l.open();
    const f = requestAnimationFrame(() => {
      l.renderer.show();
      l.fitNow();
    });
    return () => cancelAnimationFrame(f);
  }, [live, active, id]);
}
