// Rows of small pictures in a chat, and the full-window lightbox a click opens.
import { useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { rememberFocus } from "../../common/focusTrap";
import { fullPicture } from "./images";

export function PictureRow({ urls, label }: { urls: string[]; label: string }) {
  const [open, setOpen] = useState<number | null>(null);
  return (
    <div className={`chat-images${urls.length === 1 ? " is-single" : ""}`}>
      {urls.map((u, i) => (
        <button key={i} type="button" className="chat-image" title="View full size" aria-label={`${label} ${i + 1} of ${urls.length} — view full size`} onClick={() => setOpen(i)}>
          <img src={u} alt="" loading="lazy" draggable={false} />
        </button>
      ))}
      {open != null && <Lightbox urls={urls} label={label} start={open} onClose={() => setOpen(null)} />}
    </div>
  );
}

function Lightbox({ urls, label, start, onClose }: { urls: string[]; label: string; start: number; onClose: () => void }) {
  const [at, setAt] = useState(start);
  const root = useRef<HTMLDivElement>(null);
  const n = urls.length;
  useEffect(() => {
    const giveFocusBack = rememberFocus(root.current!);
    root.current?.querySelector<HTMLElement>("button")?.focus();
    return giveFocusBack;
  }, []);
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === "Escape") (e.preventDefault(), e.stopPropagation(), onClose());
    else if (e.key === "ArrowRight" && n > 1) setAt((at + 1) % n);
    else if (e.key === "ArrowLeft" && n > 1) setAt((at + n - 1) % n);
    else if (e.key === "Tab") {
      const buttons = [...(root.current?.querySelectorAll<HTMLElement>("button") ?? [])];
      const i = buttons.indexOf(document.activeElement as HTMLElement);
      e.preventDefault();
      buttons[(i + (e.shiftKey ? buttons.length - 1 : 1)) % buttons.length]?.focus();
    }
  };
  return createPortal(
    <div ref={root} className="chat-lightbox" role="dialog" aria-modal="true" aria-label={`${label} ${at + 1} of ${n}`} onKeyDown={onKey} onClick={(e) => e.target === e.currentTarget && onClose()}>
      <img src={fullPicture(urls[at])} alt="" />
      <button type="button" className="chat-lightbox-close" title="Close (Esc)" aria-label="Close" onClick={onClose}>×</button>
      {n > 1 && (
        <>
          <button type="button" className="chat-lightbox-prev" title="Previous (←)" aria-label="Previous" onClick={() => setAt((at + n - 1) % n)}>‹</button>
          <button type="button" className="chat-lightbox-next" title="Next (→)" aria-label="Next" onClick={() => setAt((at + 1) % n)}>›</button>
          <div className="chat-lightbox-count">{at + 1} / {n}</div>
        </>
      )}
    </div>,
    document.body,
  );
}
