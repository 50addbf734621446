// The notice of a record file the back end couldn't read at start-up, the same for every store:
// how many records were kept, and where the original is (or that it was left in place).
import { commands, type LoadIssue } from "../ipc/commands";
import { toast } from "../common/toasts";
import { tildify } from "../lib/paths";

export interface RecordKind {
  title: string; // "Couldn't read your workspaces"
  one: string; // "workspace"
  many: string; // "workspaces"
}

export const WORKSPACES: RecordKind = { title: "Couldn't read your workspaces", one: "workspace", many: "workspaces" };

export function loadIssueBody(issue: LoadIssue, kind: RecordKind): string {
  const n = typeof issue.recovered === "number" ? issue.recovered : 0;
  const recovered = n > 0 ? `Recovered ${n} ${n === 1 ? kind.one : kind.many}. ` : "";
  // Shortened by the home folder, so the kept copy's own name stays in sight in the toast.
  const rest = issue.backup
    ? `A backup was kept at ${tildify(issue.backup)}`
    : `The file was left untouched at ${tildify(issue.path ?? "")} — changes can't be saved until it's fixed or moved.`;
  return recovered + rest;
}

/** The notice, an error toast that stays until dismissed. */
export function showLoadIssue(issue: LoadIssue, kind: RecordKind): void {
  toast.push({ kind: "error", title: kind.title, body: loadIssueBody(issue, kind), duration: 0 });
}

// The stores whose notice nothing else shows: the workspaces' comes with their first listing.
const OTHER_STORES: { read: () => Promise<LoadIssue | null>; kind: RecordKind }[] = [
  { read: () => commands.hostLoadIssue(), kind: { title: "Couldn't read your hosts", one: "host", many: "hosts" } },
  { read: () => commands.snippetLoadIssue(), kind: { title: "Couldn't read your snippets", one: "snippet", many: "snippets" } },
];

/** Asks each store once for its load issue and shows the ones there are (a failure counts as none). */
export async function showStoreLoadIssues(): Promise<void> {
  for (const { read, kind } of OTHER_STORES) {
    const issue = await read().catch(() => null);
    if (issue) showLoadIssue(issue, kind);
  }
}
