// The frame every keyboard-first overlay shares: backdrop, panel, focus trap and list keys.
import { useEffect, useRef, type ReactNode } from "react";
import { useFocusTrap } from "./focusTrap";
import { keyCaps } from "../lib/keymap";

export function PaletteFrame({ label, wide, onClose, testId, children }: { label: string; wide?: boolean; onClose: () => void; testId?: string; children: ReactNode }) {
  const panel = useRef<HTMLDivElement>(null);
  useFocusTrap(panel);
  return (
    <div className="cmdp-backdrop quiet-palette-backdrop" data-overlay-layer onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        ref={panel}
        className={`quiet-palette${wide ? " is-wide" : ""}`}
        role="dialog"
        aria-modal="true"
        aria-label={label}
        data-testid={testId}
        onKeyDown={(e) => {
          if (e.key === "Escape" && !e.defaultPrevented) {
            e.preventDefault();
            onClose();
          }
        }}
      >
        {children}
      </div>
    </div>
  );
}

/** Key caps of a shortcut written with the page's glyphs, in the Linux names. */
export function Keys({ glyphs }: { glyphs: string }) {
  return (
    <span className="key-caps">
      {keyCaps(glyphs).map((k, i) => (
        <kbd key={i}>{k}</kbd>
      ))}
    </span>
  );
}

/** The label with the matched characters marked. */
export function Highlight({ text, positions }: { text: string; positions: number[] }) {
  if (!positions.length) return <>{text}</>;
  const chars = [...text];
  const set = new Set(positions);
  const parts: ReactNode[] = [];
  let run = "";
  let marked = false;
  const flush = (i: number) => {
    if (!run) return;
    parts.push(marked ? <mark key={i} className="quiet-hl">{run}</mark> : run);
    run = "";
  };
  chars.forEach((c, i) => {
    const m = set.has(i);
    if (m !== marked) {
      flush(i);
      marked = m;
    }
    run += c;
  });
  flush(chars.length);
  return <>{parts}</>;
}

/** Shared list keys: ↑/↓ by one, PageUp/PageDown by eight (clamped); Enter picks. Answers whether it took the key. */
export function listKey(e: React.KeyboardEvent, count: number, index: number, setIndex: (i: number) => void, pick: (e: React.KeyboardEvent) => void): boolean {
  const clamp = (i: number) => Math.max(0, Math.min(count - 1, i));
  const moves: Record<string, number> = { ArrowDown: 1, ArrowUp: -1, PageDown: 8, PageUp: -8 };
  if (e.key in moves) {
    e.preventDefault();
    if (count) setIndex(clamp(index + moves[e.key]));
    return true;
  }
  if (e.key === "Enter") {
    e.preventDefault();
    pick(e);
    return true;
  }
  return false;
}

/** Scrolls the selected row into view. */
export function useSelectedIntoView(list: React.RefObject<HTMLElement | null>, index: number): void {
  useEffect(() => {
    list.current?.querySelector(".is-selected")?.scrollIntoView?.({ block: "nearest" });
  }, [list, index]);
}
