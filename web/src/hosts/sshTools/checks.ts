// Finding the hosts, keys and forwards an agent names, and checking the host fields it proposes.
// Every failure is a sentence the agent can act on; a password it sends is dropped unseen.
import type { Forward, Host } from "../../state/hostModel";
import type { HostDraft } from "../hostForm";
import { keyDisplayName, samePath, type SshKeyRecord } from "./texts";

const fail = (message: string): never => {
  throw new Error(message);
};

/** A value the agent sent, as text ("" when absent). */
export const textOf = (v: unknown): string => (typeof v === "string" ? v : typeof v === "number" || typeof v === "boolean" ? String(v) : "");

const lower = (s: string | null | undefined) => (s ?? "").toLowerCase();

function single<T extends { label: string; id: string }>(found: T[], ref: string, what: "name" | "address"): T | null {
  if (found.length > 1) fail(`${found.length} hosts have the ${what} “${ref}” — say which by id: ${found.map((h) => `${h.label} (${h.id})`).join(", ")}.`);
  return found[0] ?? null;
}

export function findHost(hosts: Host[], refValue: unknown): Host {
  const ref = textOf(refValue).trim();
  if (!ref) fail("Say which host: its name, address or id.");
  const byId = hosts.find((h) => h.id === ref);
  if (byId) return byId;
  const r = lower(ref);
  const byName = single(hosts.filter((h) => lower(h.label) === r), ref, "name");
  if (byName) return byName;
  const byAddress = single(
    hosts.filter((h) => lower(h.hostname) === r || (!!h.username && lower(`${h.username}@${h.hostname}`) === r)),
    ref,
    "address",
  );
  return byAddress ?? fail(`There's no host “${ref}”. list_hosts shows them.`);
}

const withoutPub = (p: string) => p.replace(/\.pub$/, "");

export function findKey(keys: SshKeyRecord[], refValue: unknown): SshKeyRecord | null {
  const ref = textOf(refValue).trim();
  if (!ref) return null;
  const path = withoutPub(ref);
  const exact = keys.find((k) => k.id === ref || k.fingerprint === ref || samePath(withoutPub(k.path), path));
  if (exact) return exact;
  const r = lower(ref);
  return keys.find((k) => lower(k.label) === r || lower(keyDisplayName(k)) === r) ?? null;
}

export const noKey = (ref: string) => `There's no SSH key “${ref}”. list_ssh_keys shows them.`;

export function findForward(forwards: Forward[], refValue: unknown): Forward {
  const ref = textOf(refValue).trim();
  if (!ref) fail("Say which forward: its id or name.");
  const byId = forwards.find((f) => f.id === ref);
  if (byId) return byId;
  const named = forwards.filter((f) => lower(f.label) === lower(ref));
  if (named.length > 1) fail(`${named.length} forwards are called “${ref}” — say which by id.`);
  return named[0] ?? fail(`There's no port forward “${ref}”. get_host lists a host's forwards.`);
}

/** A port number from 1 to 65535, or null when the value is empty. */
export function portOf(value: unknown, name: string): number | null {
  const t = textOf(value).trim();
  if (!t) return null;
  const n = Number(t);
  if (!/^\d+$/.test(t) || n < 1 || n > 65535) fail(`${name} must be a port number from 1 to 65535.`);
  return n;
}

/** The checks every host word shares: no white space and no leading "-" (it would read as an option). */
export function checkWord(value: string, what: string): void {
  if (/\s/.test(value)) fail(`${what} can't contain spaces.`);
  if (value.startsWith("-")) fail(`${what} can't start with “-”.`);
}

export function checkAddress(hostname: string): void {
  checkWord(hostname, "The address");
  if (hostname.includes("@")) fail("Put the user in username, not in the address.");
  if (/[/\\]/.test(hostname)) fail("The address is a host name or IP, not a URL or path.");
  if (hostname.split(":").length === 2) fail("Put the port in port, not in the address.");
}

const AUTH = ["agent", "key", "password"];
const OS = ["linux", "macos", "windows", "other"];

export function tagsOf(value: unknown): string[] {
  const raw = Array.isArray(value) ? value.map(textOf) : textOf(value).split(",");
  const out: string[] = [];
  for (const t of raw.map((x) => x.trim())) if (t && !out.includes(t)) out.push(t);
  return out;
}

export interface ProposedHost {
  draft: HostDraft;
  droppedPassword: boolean;
}

const present = (args: Record<string, unknown>, ...names: string[]): unknown => {
  for (const n of names) if (args[n] !== undefined && args[n] !== null) return args[n];
  return undefined;
};

/**
 * The host fields an agent proposes, checked. Absent arguments stay out of the draft; an empty
 * text clears its field (the name and address excepted, which can't be empty).
 */
export function proposeHost(args: Record<string, unknown>, keys: SshKeyRecord[]): ProposedHost {
  const droppedPassword = Object.entries(args).some(([k, v]) => /pass|pwd|secret/i.test(k) && v != null && v !== "");
  const draft: HostDraft = {};
  const label = textOf(present(args, "name", "label")).trim().slice(0, 120);
  if (label) draft.label = label;

  const hostname = textOf(present(args, "hostname", "address")).trim();
  if (hostname) {
    checkAddress(hostname);
    draft.hostname = hostname;
  }
  const port = portOf(present(args, "port"), "port");
  if (port != null) draft.port = port;

  const user = present(args, "username", "user");
  if (user !== undefined) {
    const username = textOf(user).trim();
    checkWord(username, "The username");
    if (username.includes("@")) fail("The username is just the user, without @host.");
    draft.username = username;
  }
  const group = present(args, "group");
  if (group !== undefined) draft.group = textOf(group).trim().slice(0, 80);

  const auth = present(args, "auth", "auth_method");
  if (auth !== undefined) {
    const method = textOf(auth).trim();
    if (!AUTH.includes(method)) fail('auth is "agent", "key" or "password".');
    draft.authMethod = method;
  }
  const keyRef = present(args, "identity_file", "key");
  if (keyRef !== undefined) {
    const ref = textOf(keyRef).trim();
    if (ref) {
      const key = findKey(keys, ref);
      if (key) draft.identityFile = key.path;
      else if (ref.startsWith("/") || ref.startsWith("~/")) draft.identityFile = withoutPub(ref);
      else fail(noKey(ref));
      if (draft.authMethod === undefined) draft.authMethod = "key";
    } else draft.identityFile = "";
  }
  const jump = present(args, "jump_host");
  if (jump !== undefined) {
    const jumpHost = textOf(jump).trim();
    checkWord(jumpHost, "The jump host");
    draft.jumpHost = jumpHost;
  }
  const tags = present(args, "tags");
  if (tags !== undefined) draft.tags = tagsOf(tags);

  const os = present(args, "os");
  if (os !== undefined) {
    const value = textOf(os).trim();
    if (!OS.includes(value)) fail("os is linux, macos, windows or other.");
    draft.os = value;
  }
  return { draft, droppedPassword };
}

export type DraftField = keyof HostDraft;

export const FIELD_WORDS: Record<DraftField, string> = {
  label: "name",
  hostname: "address",
  port: "port",
  username: "user",
  group: "group",
  authMethod: "login",
  identityFile: "key",
  jumpHost: "jump host",
  tags: "tags",
  os: "OS",
};

const FIELDS = Object.keys(FIELD_WORDS) as DraftField[];

/** A field's value as the tools compare and show it. */
export function fieldText(field: DraftField, value: unknown): string {
  if (field === "tags") return Array.isArray(value) ? value.join(", ") : "";
  if (field === "port") return String(value || 22);
  if (field === "authMethod") return AUTH.includes(textOf(value)) ? textOf(value) : "agent";
  return textOf(value);
}

function sameValue(field: DraftField, a: unknown, b: unknown): boolean {
  if (field === "identityFile") return samePath(textOf(a), textOf(b));
  return fieldText(field, a) === fieldText(field, b);
}

/** The draft fields that are set (for a new host). */
export function setFields(draft: HostDraft): DraftField[] {
  return FIELDS.filter((f) => draft[f] !== undefined && fieldText(f, draft[f]) !== "");
}

/** The draft fields whose value differs from the host's, and the draft cut down to them. */
export function changesTo(host: Host, draft: HostDraft): { changed: DraftField[]; draft: HostDraft } {
  const changed = FIELDS.filter((f) => draft[f] !== undefined && !sameValue(f, draft[f], host[f]));
  const out: HostDraft = {};
  for (const f of changed) (out as Record<string, unknown>)[f] = draft[f];
  return { changed, draft: out };
}

/** "<word> <proposed> → <saved>" for each proposed field the user saved differently. */
export function userChanges(draft: HostDraft, changed: string[], saved: Host): string[] {
  const shown = (f: DraftField, v: unknown) => (v === undefined || v === null || fieldText(f, v) === "" ? "(empty)" : fieldText(f, v));
  return (changed.filter((f) => f in FIELD_WORDS) as DraftField[])
    .filter((f) => !sameValue(f, draft[f], saved[f]))
    .map((f) => `${FIELD_WORDS[f]} ${shown(f, draft[f])} → ${shown(f, saved[f])}`);
}
