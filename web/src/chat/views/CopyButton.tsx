// A small copy button: puts its text on the clipboard and shows a check mark for a moment.
import { useEffect, useState } from "react";
import { writeClipboard } from "../../common/clipboard";

export function CopyButton({ label, text, showWord }: { label: string; text: string | (() => string); showWord?: boolean }) {
  const [done, setDone] = useState(false);
  useEffect(() => {
    if (!done) return;
    const t = setTimeout(() => setDone(false), 1500);
    return () => clearTimeout(t);
  }, [done]);
  return (
    <button
      type="button"
      className={`chat-copy${done ? " is-done" : ""}`}
      title={done ? "Copied" : label}
      aria-label={done ? "Copied" : label}
      onClick={(e) => {
        e.stopPropagation();
        void writeClipboard(typeof text === "function" ? text() : text).then(() => setDone(true));
      }}
    >
      <span aria-hidden>{done ? "✓" : "⧉"}</span>
      {showWord && <span className="chat-copy-word">{done ? "Copied" : "Copy"}</span>}
    </button>
  );
}
