// A small copy button: puts its text on the clipboard and shows a check mark for a moment.
import { writeClipboard } from "../../common/clipboard";
import { useMoment } from "../../common/moment";

export function CopyButton({ label, text, showWord }: { label: string; text: string | (() => string); showWord?: boolean }) {
  const [done, flashDone] = useMoment<true>(1500);
  return (
    <button
      type="button"
      className={`chat-copy${done ? " is-done" : ""}`}
      title={done ? "Copied" : label}
      aria-label={done ? "Copied" : label}
      onClick={(e) => {
        e.stopPropagation();
        void writeClipboard(typeof text === "function" ? text() : text).then(() => flashDone(true));
      }}
    >
      <span aria-hidden>{done ? "✓" : "⧉"}</span>
      {showWord && <span className="chat-copy-word">{done ? "Copied" : "Copy"}</span>}
    </button>
  );
}
