// The terminal the user works in has the keyboard and a blinking cursor. Active and focused blinks,
// counted from then (or from creation): a layout that settles after terminals open doesn't draw the
// cursor for longer. A new tile size refits the grid; active and focused takes the keyboard, and
// what was typed at the page while the terminal started comes first. A menu or dialog opened
// meanwhile keeps the keyboard: a layout that settles late (a session that just ended, a tile that
// grew) must not close what the user opened since.
import { useEffect, type RefObject } from "react";
import { overlayOpen } from "../common/modal";
import { takeTypeAhead } from "../lib/typeAhead";
import type { Live } from "./live";

export interface KeyboardProps {
  active: boolean;
  focused?: boolean;
  tileW?: number;
  tileH?: number;
}

export function useKeyboard(live: RefObject<Live | null>, { active, focused, tileW, tileH }: KeyboardProps): void {
  useEffect(() => {
    live.current?.wakeBlink();
  }, [live, active, focused]);
  useEffect(() => {
    const l = live.current;
    if (!l || !active) return;
    const f = requestAnimationFrame(() => {
      l.fitNow();
      if (focused !== false && !overlayOpen()) {
        l.term.focus();
        const ahead = takeTypeAhead();
        if (ahead) l.queue.write(ahead);
      }
    });
    return () => cancelAnimationFrame(f);
  }, [live, active, focused, tileW, tileH]);
}
