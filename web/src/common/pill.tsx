// The sliding highlight: one element that moves from the previously selected item to the new one.
import { useLayoutEffect, useRef, useState, type RefObject } from "react";

export function SlidingPill({ container, selector, deps }: { container: RefObject<HTMLElement | null>; selector: string; deps: unknown[] }) {
  const [box, setBox] = useState<{ left: number; top: number; width: number; height: number } | null>(null);
  const measured = useRef(false);
  useLayoutEffect(() => {
    const measure = () => {
      const root = container.current;
      const el = root?.querySelector<HTMLElement>(selector);
      if (!root || !el) return setBox(null);
      const next = { left: el.offsetLeft, top: el.offsetTop, width: el.offsetWidth, height: el.offsetHeight };
      setBox((b) => (b && b.left === next.left && b.top === next.top && b.width === next.width && b.height === next.height ? b : next));
      root.classList.toggle("off", !measured.current && next.width === 0);
      measured.current = measured.current || next.width > 0;
    };
    measure();
    const frame = requestAnimationFrame(measure);
    window.addEventListener("resize", measure);
    return () => {
      cancelAnimationFrame(frame);
      window.removeEventListener("resize", measure);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
  if (!box) return null;
  return <span className="quiet-pill" aria-hidden style={{ transform: `translate(${box.left}px, ${box.top}px)`, width: box.width, height: box.height }} />;
}
