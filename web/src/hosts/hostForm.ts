// The host editor's form: what it starts with, and the input a save sends.
import type { Host, HostInput } from "../state/hostModel";

export interface EnvRow {
  key: string;
  value: string;
}

export interface HostForm {
  label: string;
  hostname: string;
  port: string;
  username: string;
  identityFile: string;
  jumpHost: string;
  group: string;
  os: string;
  color: string;
  tags: string;
  keepAlive: boolean;
  agentForward: boolean;
  x11Forward: boolean;
  compression: boolean;
  onConnectCommand: string;
  env: EnvRow[];
  authMethod: string;
  certificateFile: string;
  password: string;
  syncLocal: boolean;
}

export const SWATCHES = ["#7c9cff", "#8ee5a1", "#ffcf6b", "#ff8fa3", "#b991ff", "#6de3d6", "#ff9a6b", "#9ca7bd"];

export function emptyForm(): HostForm {
  return {
    label: "", hostname: "", port: "22", username: "", identityFile: "", jumpHost: "", group: "", os: "linux", color: "", tags: "",
    keepAlive: true, agentForward: false, x11Forward: false, compression: false, onConnectCommand: "", env: [],
    authMethod: "agent", certificateFile: "", password: "", syncLocal: false,
  };
}

export function formOf(h: Host): HostForm {
  return {
    label: h.label ?? "",
    hostname: h.hostname ?? "",
    port: String(h.port ?? 22),
    username: h.username ?? "",
    identityFile: h.identityFile ?? "",
    jumpHost: h.jumpHost ?? "",
    group: h.group ?? "",
    os: h.os || "linux",
    color: h.color ?? "",
    tags: (h.tags ?? []).join(", "),
    keepAlive: h.keepAlive ?? true,
    agentForward: !!h.agentForward,
    x11Forward: !!h.x11Forward,
    compression: !!h.compression,
    onConnectCommand: h.onConnectCommand ?? "",
    env: (h.env ?? []).map((e) => {
      const at = e.indexOf("=");
      return at < 0 ? { key: e, value: "" } : { key: e.slice(0, at), value: e.slice(at + 1) };
    }),
    authMethod: h.authMethod || "agent",
    certificateFile: h.certificateFile ?? "",
    password: "",
    syncLocal: !!h.syncLocal,
  };
}

/** The fields an agent may propose, laid over a form. */
export interface HostDraft {
  label?: string;
  hostname?: string;
  port?: number;
  username?: string;
  group?: string;
  authMethod?: string;
  identityFile?: string;
  jumpHost?: string;
  tags?: string[];
  os?: string;
}

export function overlayDraft(form: HostForm, d: HostDraft): HostForm {
  const out = { ...form };
  for (const k of ["label", "hostname", "username", "group", "authMethod", "identityFile", "jumpHost", "os"] as const)
    if (typeof d[k] === "string") out[k] = d[k] as string;
  if (d.port != null) out.port = String(d.port);
  if (Array.isArray(d.tags)) out.tags = d.tags.join(", ");
  return out;
}

/** The address check: the error sentence, or null. */
export function addressError(hostname: string): string | null {
  const t = hostname.trim();
  if (!t) return "Enter a hostname or IP address.";
  if (/\s/.test(t)) return "An address can't contain spaces.";
  return null;
}

/** What is wrong with the port typed, or null; an empty one means the usual 22. */
export function portError(port: string): string | null {
  const t = port.trim();
  if (!t) return null;
  return /^\d+$/.test(t) && +t >= 1 && +t <= 65535 ? null : "Enter a port between 1 and 65535.";
}

const orNull = (t: string) => t.trim() || null;

/** What a save sends for the form. */
export function inputOfForm(f: HostForm): HostInput {
  const hostname = f.hostname.trim();
  const port = parseInt(f.port, 10);
  const key = f.authMethod === "key";
  const tags: string[] = [];
  for (const t of f.tags.split(",").map((x) => x.trim())) if (t && !tags.includes(t)) tags.push(t);
  return {
    label: f.label.trim() || hostname,
    hostname,
    port: Number.isFinite(port) && port > 0 ? port : 22,
    username: f.username.trim(),
    identityFile: key ? orNull(f.identityFile) : null,
    certificateFile: key ? orNull(f.certificateFile) : null,
    jumpHost: orNull(f.jumpHost),
    group: orNull(f.group),
    onConnectCommand: orNull(f.onConnectCommand),
    os: f.os,
    color: f.color || null,
    tags,
    authMethod: f.authMethod,
    keepAlive: f.keepAlive,
    agentForward: f.agentForward,
    x11Forward: f.x11Forward,
    compression: f.compression,
    syncLocal: f.syncLocal,
    env: f.env.filter((r) => r.key.trim()).map((r) => `${r.key.trim()}=${r.value}`),
  };
}

/** "More options" starts open when anything in it differs from the defaults. */
export function moreOptionsOpen(f: HostForm): boolean {
  return !f.keepAlive || f.agentForward || f.x11Forward || f.compression || !!f.onConnectCommand.trim() || f.env.length > 0;
}

/** The key a host signs in with is on another machine: key sign-in, no file here, a key reference. */
export function keyNotHere(h: Host | null | undefined): boolean {
  return !!h && h.authMethod === "key" && !h.identityFile && !!h.identityKey;
}
