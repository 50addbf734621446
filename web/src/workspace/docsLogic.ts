// Texts of the Markdown docs viewer: sizes, ages and the filter.
import type { MarkdownFile } from "../ipc/commands";

export function docSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) {
    const kb = bytes / 1024;
    return `${kb < 10 ? kb.toFixed(1) : Math.round(kb)} KB`;
  }
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

/** The age of a modification time in seconds since the epoch. */
export function docAge(modified: number, nowMs = Date.now()): string {
  if (!modified) return "";
  const s = nowMs / 1000 - modified;
  if (s < 45) return "just now";
  const m = Math.round(s / 60);
  if (m < 60) return `${m}m ago`;
  const h = Math.round(m / 60);
  if (h < 24) return `${h}h ago`;
  const d = Math.round(h / 24);
  if (d < 30) return `${d}d ago`;
  const mo = Math.round(d / 30);
  if (mo < 12) return `${mo}mo ago`;
  return `${Math.round(mo / 12)}y ago`;
}

export function filterDocs(list: MarkdownFile[], filter: string): MarkdownFile[] {
  const f = filter.trim().toLowerCase();
  if (!f) return list;
  return list.filter((d) => d.name.toLowerCase().includes(f) || d.dir.toLowerCase().includes(f));
}

/** Only web addresses are followed, and only outside the app. */
export { followableLink } from "../common/Markdown";
