// A line's request to the chat's agent: the box open under one row, its draft, and the message
// sent to the chat of the folder (or a new one).
import { useState } from "react";
import { toast } from "../common/toasts";
import type { ReviewFile } from "./diffModel";
import { useReview } from "./reviewStore";
import { commentMessage, focusChat, rowNumber, sendComment } from "./reviewChat";
import type { DiffView } from "./usePicks";
import { baseName } from "./words";

export interface Comment {
  path: string;
  row: number;
  draft: string;
}

export function useComment(wsId: string | null, root: string, file: ReviewFile | undefined, view: DiffView, agent: string) {
  const [comment, setComment] = useState<Comment | null>(null);

  const toggleComment = (row: number) =>
    setComment((c) => (c && file && c.path === file.path && c.row === row ? null : file ? { path: file.path, row, draft: "" } : null));

  const sendTheComment = () => {
    if (!comment || !comment.draft.trim()) return;
    const row = view.rows[comment.row];
    if (!row) return setComment(null);
    const sent = sendComment(wsId, root, commentMessage(comment.path, row, comment.draft));
    setComment(null);
    if (!sent) return;
    const n = rowNumber(row);
    toast.push({
      kind: "success",
      title: `Sent to ${agent}`,
      body: `${baseName(comment.path)}${n !== null ? `:${n}` : ""}`,
      duration: 5000,
      action: {
        label: "Open chat",
        run: () => {
          useReview.getState().close(false);
          focusChat(sent);
        },
      },
    });
  };

  return { comment, setComment, toggleComment, sendTheComment };
}
