// Files dropped on the window go to the folder shown, while one is.
import { useEffect, useState } from "react";
import { overlayOpen } from "../common/modal";
import { setFilesDropHandler } from "../terminal/drops";

/** Answers whether files are being dragged over the window. */
export function useFileDrops(ready: boolean, upload: (paths: string[]) => void) {
  const [dragging, setDragging] = useState(false);
  useEffect(() => {
    if (!ready) return;
    setFilesDropHandler((paths) => {
      if (overlayOpen()) return false;
      setDragging(false);
      upload(paths);
      return true;
    });
    const over = (e: DragEvent) => e.dataTransfer?.types.includes("Files") && setDragging(true);
    const leave = (e: DragEvent) => !e.relatedTarget && setDragging(false);
    window.addEventListener("dragover", over);
    window.addEventListener("dragleave", leave);
    window.addEventListener("drop", leave);
    return () => {
      setFilesDropHandler(null);
      window.removeEventListener("dragover", over);
      window.removeEventListener("dragleave", leave);
      window.removeEventListener("drop", leave);
    };
  });
  return dragging;
}
