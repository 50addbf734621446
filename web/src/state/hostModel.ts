// Saved SSH hosts and forward rules as the page sees them, and the pure rules the hosts screen,
// the editor and the Ports pane share.
import { shellWord } from "../lib/shellText";

export type AuthMethod = "agent" | "key" | "password";

export interface Host {
  id: string;
  label: string;
  hostname: string;
  port: number;
  username: string;
  identityFile: string | null;
  jumpHost: string | null;
  group: string | null;
  os: string | null;
  color: string | null;
  tags: string[];
  keepAlive: boolean;
  agentForward: boolean;
  x11Forward: boolean;
  compression: boolean;
  onConnectCommand: string | null;
  env: string[];
  authMethod: AuthMethod | string;
  certificateFile: string | null;
  position: number;
  createdAt: number;
  updatedAt?: number;
  syncLocal: boolean;
  identityKey?: { fingerprint: string | null; name: string };
  mergedIds?: string[];
  targetUnconfirmed?: boolean;
}

export type HostInput = Partial<Omit<Host, "id" | "position" | "createdAt" | "updatedAt" | "identityKey" | "mergedIds" | "targetUnconfirmed">> & {
  label: string;
  hostname: string;
};

export type ForwardKind = "local" | "remote" | "dynamic";

export interface ForwardSpec {
  localPort: number;
  localHost?: string | null;
  remoteHost?: string | null;
  remotePort?: number | null;
}

export interface ForwardRule {
  id: string;
  hostId: string;
  workspaceId: string | null;
  kind: ForwardKind | string;
  spec: ForwardSpec;
  label: string | null;
  updatedAt?: number;
}

export type ForwardStatus = "idle" | "connecting" | "active" | "error";
export type Forward = ForwardRule & { status: ForwardStatus };

/** Two letters for a label: first letters of its first two words, or its first two characters. */
export function initials(label: string): string {
  const words = label.trim().split(/[\s_/-]+/).filter(Boolean);
  if (!words.length) return "?";
  if (words.length === 1) return [...words[0]].slice(0, 2).join("").toUpperCase();
  return (words[0][0] + words[1][0]).toUpperCase();
}

/** "user@host", or the host alone without a user. */
export function addressOf(host: Pick<Host, "username" | "hostname">): string {
  return host.username ? `${host.username}@${host.hostname}` : host.hostname;
}

/** The hosts the filter text keeps: it must occur in label, hostname, user, group and tags. */
export function filterHosts(hosts: Host[], filter: string): Host[] {
  const needle = filter.trim().toLowerCase();
  if (!needle) return hosts;
  return hosts.filter((h) =>
    [h.label, h.hostname, h.username, h.group ?? "", ...h.tags].join(" ").toLowerCase().includes(needle),
  );
}

export const UNGROUPED = "\u0000ungrouped";

export interface Section {
  key: string;
  name: string;
  hosts: Host[];
}

/** Hosts by trimmed group, sections sorted by name with "Other" last; list order within. */
export function groupSections(hosts: Host[]): Section[] {
  const byKey = new Map<string, Section>();
  for (const h of hosts) {
    const name = h.group?.trim() || "";
    const key = name || UNGROUPED;
    if (!byKey.has(key)) byKey.set(key, { key, name: name || "Other", hosts: [] });
    byKey.get(key)!.hosts.push(h);
  }
  return [...byKey.values()].sort((a, b) => {
    if (a.key === UNGROUPED) return 1;
    if (b.key === UNGROUPED) return -1;
    return a.name.localeCompare(b.name);
  });
}

/** What "Copy ssh command" copies: every value quoted, the options ended before the target. */
export function sshCommandText(host: Host): string {
  let text = "ssh ";
  if (host.port && host.port !== 22) text += `-p ${host.port} `;
  if (host.jumpHost) text += `-J ${shellWord(host.jumpHost)} `;
  return `${text}-- ${shellWord(addressOf(host))}`;
}

/** What the filter's text prefills a new host with: an address, or a label. */
export function hostFromFilter(text: string): { label?: string; hostname?: string; username?: string } {
  const t = text.trim();
  if (/^[\w.@:-]+$/.test(t) && /[.:]/.test(t)) {
    const at = t.lastIndexOf("@");
    if (at > 0) return { username: t.slice(0, at), hostname: t.slice(at + 1) };
    return { hostname: t };
  }
  return { label: t };
}

/** "<base> copy", or "<base> copy <n>" with the smallest free n from 2. */
export function uniqueCopyLabel(label: string, taken: string[]): string {
  const base = label.replace(/ copy( \d+)?$/, "");
  const used = new Set(taken);
  if (!used.has(`${base} copy`)) return `${base} copy`;
  for (let n = 2; ; n++) if (!used.has(`${base} copy ${n}`)) return `${base} copy ${n}`;
}

/** "<left> → <right>" of a rule. */
export function ruleDescription(rule: Pick<ForwardRule, "kind" | "spec">): string {
  const s = rule.spec ?? ({} as ForwardSpec);
  const port = (p: number | null | undefined) => (p == null ? "?" : String(p));
  if (rule.kind === "local") return `localhost:${s.localPort} → ${s.remoteHost || "localhost"}:${port(s.remotePort)}`;
  if (rule.kind === "remote")
    return `${s.remoteHost || "*"}:${port(s.remotePort)} → ${s.localHost || "localhost"}:${s.localPort}`;
  return `SOCKS :${s.localPort}`;
}

export function ruleName(rule: Pick<ForwardRule, "kind" | "spec" | "label">): string {
  return rule.label || ruleDescription(rule);
}

/** A new rule id: a UUID without dashes. */
export function newRuleId(): string {
  if (typeof crypto !== "undefined" && "randomUUID" in crypto) return crypto.randomUUID().replace(/-/g, "");
  return `fwd${Date.now()}${Math.floor(Math.random() * 1_000_000)}`;
}
