// Rules of the new-workspace dialog that do not depend on the screen.
import { lastSegment, tildify } from "../lib/paths";
import { slugOf } from "../state/workspaceHelpers";

export type StartMode = "folder" | "clone" | "empty";

/** http(s)/ssh/git/file URLs with a host and a path, user@host:path, or anything ending in ".git" — no white space. */
export function isRepoUrl(text: string): boolean {
  const t = text.trim();
  if (!t || /\s/.test(t)) return false;
  if (/^(https?|ssh|git|file):\/\/[^/]*\/.+/.test(t)) return true;
  if (/^[^@\s/:]+@[^:\s/]+:.+/.test(t)) return true;
  return t.endsWith(".git");
}

export function repoName(url: string): string {
  const t = url.trim().replace(/\/+$/, "");
  const i = Math.max(t.lastIndexOf("/"), t.lastIndexOf(":"));
  return t.slice(i + 1).replace(/\.git$/, "");
}

export function derivedName(mode: StartMode, folder: string, url: string): string {
  if (mode === "folder") {
    const f = folder.trim().replace(/\/+$/, "");
    if (!f || f === "~") return "";
    return lastSegment(f);
  }
  if (mode === "clone") return repoName(url);
  return "";
}

function join(parent: string, name: string): string {
  return `${parent.replace(/\/+$/, "")}/${name}`;
}

export function pathLine(mode: StartMode, folder: string, url: string, parent: string, name: string): string {
  if (mode === "folder") return tildify(folder.trim() || "~");
  if (mode === "clone") return tildify(join(parent, repoName(url) || "…"));
  return tildify(join(parent, slugOf(name) || "…"));
}

export interface CreateInput {
  name: string;
  mode: StartMode;
  url: string;
  worktree: boolean;
  folder: string;
  folderMissing: boolean;
}

/** The first problem that stops a creation, or null. */
export function createProblem(i: CreateInput): string | null {
  if (!i.name.trim()) return "Give it a name.";
  // The back end refuses such a name too, but only after a new folder or a clone was made for it.
  if (/[\u0000-\u001f\u007f-\u009f]/.test(i.name)) return "A workspace name can't contain control characters (such as escape or a line break).";
  if (i.mode === "clone" && !i.url.trim()) return "Paste the repository URL to clone.";
  if (i.worktree && i.mode !== "folder") return "A worktree needs an existing repository folder.";
  if (i.worktree && !i.folder.trim()) return "Pick the repository folder for the worktree.";
  if (i.mode === "folder" && i.folderMissing) return `There's no folder at ${i.folder.trim()}.`;
  return null;
}
