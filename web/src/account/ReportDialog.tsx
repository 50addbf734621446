// "Report a problem": a bug, an idea or anything else, sent to the Caldrow team.
import { useEffect, useState } from "react";
import { useAccount } from "./accountStore";
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { useModal } from "../common/modal";

type Kind = "bug" | "idea" | "other";

const MAX_CHARS = 5000;
const MIN_CHARS = 10;

/** Characters as the back end counts them (code points): an emoji is one, not two. */
const chars = (text: string) => [...text];

const KINDS: Array<[Kind, string]> = [
  ["bug", "A bug"],
  ["idea", "An idea"],
  ["other", "Something else"],
];

const PLACEHOLDERS: Record<Kind, string> = {
  bug: "What happened, and what did you expect? Steps to get there help most.",
  idea: "What would make Caldrow better for you?",
  other: "What's on your mind?",
};

export function ReportDialog({ onClose }: { onClose: () => void }) {
  useModal();
  const email = useAccount((s) => s.user?.email);
  const [kind, setKind] = useState<Kind>("bug");
  const [text, setText] = useState("");
  const [diagnostics, setDiagnostics] = useState(true);
  const [sending, setSending] = useState(false);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  async function send() {
    setSending(true);
    try {
      await commands.feedbackSend(kind, text, diagnostics);
      toast.success("Thanks — we got it.", email ? `We'll write to ${email} if we need more.` : undefined);
      onClose();
    } catch (error) {
      toast.error("Couldn't send it", errorText(error));
      setSending(false);
    }
  }

  return (
    <div className="confirm-overlay" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div className="confirm-dialog report-dialog" role="dialog" aria-modal="true" aria-labelledby="report-title" data-testid="report-dialog">
        <button className="report-close" aria-label="Close" onClick={onClose}>
          ×
        </button>
        <h2 id="report-title">Report a problem</h2>
        <p className="account-row-text">A bug, an idea, anything that got in your way — we read every report.</p>
        <div className="report-kinds" role="radiogroup" aria-label="What is it?">
          {KINDS.map(([value, label]) => (
            <button key={value} role="radio" aria-checked={kind === value} className={`report-kind${kind === value ? " is-on" : ""}`} onClick={() => setKind(value)}>
              {label}
            </button>
          ))}
        </div>
        <textarea aria-label="Your report" rows={6} autoFocus placeholder={PLACEHOLDERS[kind]} value={text} onChange={(e) => setText(chars(e.target.value).slice(0, MAX_CHARS).join(""))} />
        <label className="report-check">
          <input type="checkbox" checked={diagnostics} onChange={(e) => setDiagnostics(e.target.checked)} />
          Include the Caldrow and system versions
        </label>
        <div className="report-footer">
          <span>{email ? `From ${email}` : ""}</span>
          <button className="quiet-lib-btn is-accent" disabled={sending || chars(text.trim()).length < MIN_CHARS} onClick={() => void send()}>
            {sending ? "Sending…" : "Send"}
          </button>
        </div>
      </div>
    </div>
  );
}
