// What a session is called on its block, tab and in menus: its name, else its agent or folder, with
// equal labels told apart.
import { lastSegment } from "../lib/paths";
import { agentEntry } from "./chatAgents";
import { sessionsOf, type SessionEntry } from "./workspaceState";

export function isChat(s: SessionEntry): boolean {
  return s.agentView === "chat";
}

function folderOf(s: SessionEntry): string {
  return (isChat(s) ? s.chatCwd || s.cwd : s.cwd) ?? "";
}

export function baseLabel(s: SessionEntry): string {
  const name = (s.name ?? "").trim();
  if (name && !(isChat(s) && name.toLowerCase() === "claude")) return name;
  if (isChat(s)) return agentEntry(s.chatAgent).label;
  const seg = lastSegment(folderOf(s));
  return seg || "shell";
}

/** Labels worked out afresh: equal labels told apart by their folders when those differ, else numbered. */
function freshLabels(ordered: SessionEntry[]): Record<string, string> {
  const out: Record<string, string> = {};
  const groups = new Map<string, SessionEntry[]>();
  for (const s of ordered) {
    const l = baseLabel(s);
    out[s.id] = l;
    const k = l.toLowerCase();
    groups.set(k, [...(groups.get(k) ?? []), s]);
  }
  for (const [k, list] of groups) {
    if (list.length < 2) continue;
    const folders = list.map((s) => lastSegment(folderOf(s)));
    const distinct = new Set(folders.map((f) => f.toLowerCase()));
    const useFolders = folders.every((f) => f && f.toLowerCase() !== k) && distinct.size === folders.length;
    list.forEach((s, i) => {
      if (useFolders) out[s.id] = `${out[s.id]} · ${folders[i]}`;
      else if (i > 0) out[s.id] = `${out[s.id]} ${i + 1}`;
    });
  }
  return out;
}

/** The label each session was last shown with, and the base it was made from. */
export type ShownLabels = Map<string, { base: string; label: string }>;
const shownLabels: ShownLabels = new Map();

/**
 * Labels of a workspace's sessions (in block order), with equal labels told apart. A label once
 * shown stays while the session's own base label does: another session starting an agent, closing
 * or being renamed never renumbers its neighbours.
 */
export function sessionLabels(ordered: SessionEntry[], shown: ShownLabels = shownLabels): Record<string, string> {
  const fresh = freshLabels(ordered);
  const out: Record<string, string> = {};
  const taken = new Set<string>();
  const take = (id: string, label: string) => {
    out[id] = label;
    taken.add(label.toLowerCase());
  };
  for (const s of ordered) {
    const before = shown.get(s.id);
    if (before && before.base === baseLabel(s) && !taken.has(before.label.toLowerCase())) take(s.id, before.label);
  }
  for (const s of ordered) {
    if (s.id in out) continue;
    const base = baseLabel(s);
    let label = taken.has(fresh[s.id].toLowerCase()) ? base : fresh[s.id];
    for (let n = 2; taken.has(label.toLowerCase()); n++) label = `${base} ${n}`;
    take(s.id, label);
  }
  for (const s of ordered) shown.set(s.id, { base: baseLabel(s), label: out[s.id] });
  return out;
}

/** The label of one session, as its block shows it among its workspace's other sessions. */
export function labelAmongSiblings(s: SessionEntry, all: SessionEntry[]): string {
  if (s.kind === "ssh") return baseLabel(s);
  return sessionLabels(sessionsOf(all, s.workspaceId).filter((x) => x.kind !== "ssh"))[s.id] ?? baseLabel(s);
}
