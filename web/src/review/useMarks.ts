// The review's ticks: a file is reviewed while its lines are the ones that were ticked off, kept
// per folder.
import { useEffect, useState } from "react";
import { linesSignature, type ReviewFile } from "./diffModel";
import { forgetMarks, marksOf, setMarks } from "./reviewStore";

export function useMarks(root: string) {
  const [marks, setMarkState] = useState(() => marksOf(root));
  useEffect(() => setMarkState(marksOf(root)), [root]);

  const reviewed = (f: ReviewFile) => marks.get(f.path) === linesSignature(f.lines);
  const updateMarks = (next: Map<string, string>) => {
    setMarks(root, next);
    setMarkState(next);
  };
  const toggleReviewed = (f: ReviewFile) => {
    const next = new Map(marks);
    if (reviewed(f)) next.delete(f.path);
    else next.set(f.path, linesSignature(f.lines));
    updateMarks(next);
  };
  /** After a commit of every change: nothing is ticked any more. */
  const clearMarks = () => {
    forgetMarks(root);
    setMarkState(new Map());
  };
  return { marks, reviewed, updateMarks, toggleReviewed, clearMarks };
}
