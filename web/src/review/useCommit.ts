// The commit from the review: the box's message (drafted from the chat's summary where there is
// one), whether only the reviewed files go in, and the commit itself, which first checks that
// nothing changed since the review looked.
import { useState } from "react";
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { changedForCommit, draftSubject, reviewFiles, stagedChanged, type ReviewFile } from "./diffModel";
import { useReview } from "./reviewStore";
import { draftCommitted, draftSource } from "./reviewChat";
import { refreshSummaries } from "./useReviewActions";
import { baseName } from "./words";

interface CommitOf {
  cwd: string;
  wsId: string | null;
  root: string;
  files: ReviewFile[];
  reviewed: (f: ReviewFile) => boolean;
  stagedCount: number;
  chatId: string | null;
  hasChatText: boolean;
  clearMarks: () => void;
}

export function useCommit({ cwd, wsId, root, files, reviewed, stagedCount, chatId, hasChatText, clearMarks }: CommitOf) {
  const [commitOpen, setCommitOpen] = useState(false);
  const [message, setMessage] = useState("");
  const [onlyReviewed, setOnlyReviewed] = useState(false);
  const [committing, setCommitting] = useState(false);
  // The drafted subject and the summary it came from.
  const [draft, setDraft] = useState<{ subject: string; from: string } | null>(null);
  const reviewedCount = files.filter(reviewed).length;

  const openCommit = () => {
    if (!files.length) return;
    const summary = hasChatText ? draftSource(root, chatId) : null;
    if (!message.trim() && summary) {
      const drafted = draftSubject(summary, 72);
      setMessage(drafted);
      setDraft({ subject: drafted, from: summary });
    }
    setOnlyReviewed(reviewedCount > 0 && reviewedCount < files.length);
    setCommitOpen(true);
  };

  const commit = async () => {
    if (committing || !message.trim()) return;
    const withStaged = stagedCount > 0;
    const chosen = withStaged ? [] : onlyReviewed ? files.filter(reviewed).map((f) => f.path) : files.map((f) => f.path);
    if (!withStaged && onlyReviewed && chosen.length === 0) {
      return void toast.error("Nothing reviewed yet", "Tick off the files to commit, or untick “Only reviewed”.");
    }
    setCommitting(true);
    const open = useReview.getState();
    try {
      const fresh = await commands.gitChanges(cwd);
      if (useReview.getState().target?.cwd !== cwd) return;
      const freshFiles = reviewFiles(fresh);
      const changed = withStaged ? stagedChanged(files, freshFiles) : changedForCommit(files, freshFiles, chosen, !onlyReviewed);
      if (changed.length) {
        open.show(fresh);
        toast.info(
          "Changed since you looked — review again",
          changed.length === 1 ? `${baseName(changed[0])} changed while you were reviewing.` : `${changed.length} files changed while you were reviewing.`,
        );
        return;
      }
      const made = await commands.gitCommit(cwd, message, withStaged ? { staged: true } : { paths: chosen });
      toast.success(`Committed ${made.sha}`, made.summary);
      if (draft) draftCommitted(root, draft.from);
      setCommitOpen(false);
      setMessage("");
      setDraft(null);
      if (!withStaged) clearMarks();
      void open.load();
      refreshSummaries(cwd, wsId);
    } catch (e) {
      toast.error("Commit failed", errorText(e));
    } finally {
      setCommitting(false);
    }
  };

  return { commitOpen, setCommitOpen, message, setMessage, onlyReviewed, setOnlyReviewed, committing, draft, openCommit, commit };
}
