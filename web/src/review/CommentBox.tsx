// The box under a diff line that asks the chat's agent to change it.
import { useEffect, useRef } from "react";
import { keyLabel } from "../lib/keymap";

export interface CommentBoxProps {
  agent: string;
  line: number | null;
  chatName: string | null;
  draft: string;
  setDraft: (d: string) => void;
  onSend: () => void;
  onCancel: () => void;
}

export function CommentBox({ agent, line, chatName, draft, setDraft, onSend, onCancel }: CommentBoxProps) {
  // The whole box in sight, its buttons too, not only the text field that takes the focus.
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => box.current?.scrollIntoView?.({ block: "nearest" }), []);
  return (
    <div className="review-comment" data-testid="review-comment" ref={box} onClick={(e) => e.stopPropagation()}>
      <div className="review-comment-head">
        Ask {agent} to change this{line !== null ? ` · line ${line}` : ""} <span className="review-folder">→ {chatName ?? "a new chat"}</span>
      </div>
      <textarea
        autoFocus
        placeholder={`Tell ${agent} what to change here…`}
        value={draft}
        onChange={(e) => setDraft(e.target.value)}
        onKeyDown={(e) => {
          if (e.key !== "Enter" || e.shiftKey || e.nativeEvent.isComposing) return;
          e.preventDefault();
          onSend();
        }}
        data-testid="review-comment-draft"
      />
      <div className="review-comment-actions">
        <span className="review-hints">{keyLabel("⇧↵")} new line</span>
        <button className="quiet-lib-btn" onClick={onCancel}>
          Cancel
        </button>
        <button className="quiet-lib-btn is-accent" disabled={!draft.trim()} onClick={onSend} data-testid="review-comment-send">
          Send to {agent}
        </button>
      </div>
    </div>
  );
}
