// Pure rules of the SSH screens: how a closed session is explained, key records and their badges,
// and which hosts use a key.
import { sawLoginMarkers, stripEscapes } from "../terminal/terminalLogic";

export interface SshKey {
  id: string;
  label: string;
  keyType: string;
  fingerprint: string;
  publicKey: string;
  path: string;
  managed: boolean;
}

export type CloseClass = "auth" | "refused" | "dns" | "timeout" | "unreachable" | "hostkey-unknown" | "hostkey-changed" | "dropped" | "ended" | "unknown";

/** ssh's question about a host key it doesn't know yet, and the back end's refusal of one where
 *  no one could be asked (a password is sent only once the key is accepted). */
export const HOSTKEY_UNKNOWN = ["continue connecting (yes/no", "please type 'yes', 'no' or the fingerprint", "key isn't confirmed yet"];

/** The lines ssh printed: escapes and carriage returns gone, each trimmed, empty ones dropped. */
export function sshOutputLines(text: string): string[] {
  return stripEscapes(text)
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean);
}

const DROP = ["connection reset", "broken pipe", "connection closed by", "closed by remote host", "client_loop", "timeout, server", "read from remote host"];

const RULES: [CloseClass, string[]][] = [
  ["hostkey-unknown", HOSTKEY_UNKNOWN],
  ["hostkey-changed", ["remote host identification has changed", "host key verification failed"]],
  ["auth", ["permission denied", "too many authentication failures", "authentication failed", "authenticating user", "no supported authentication methods"]],
  ["dns", ["could not resolve hostname", "name or service not known", "nodename nor servname"]],
  ["refused", ["connection refused"]],
  ["timeout", ["timed out"]],
  ["unreachable", ["no route to host", "network is unreachable", "host is down"]],
  ["dropped", DROP],
];

/** Why an SSH session closed, judged from what ssh printed last and whether the user had logged in. */
export function classifySshClose(detail: string, loggedIn: boolean): CloseClass {
  const lines = sshOutputLines(detail).map((l) => l.toLowerCase());
  if (!lines.length) return "unknown";
  if (lines.slice(-2).some((l) => l === "logout" || /^connection to \S+ closed\.?$/.test(l) || /^shared connection to \S+ closed\.?$/.test(l)))
    return "ended";
  const text = lines.slice(-3).join("\n");
  if (loggedIn || sawLoginMarkers(detail)) return DROP.some((p) => text.includes(p)) ? "dropped" : "ended";
  for (const [cls, pieces] of RULES) if (pieces.some((p) => text.includes(p))) return cls;
  return "unknown";
}

/** The command that drops a host's old key from known_hosts. */
export function forgetKeyCommand(hostname: string, port: number | null | undefined): string {
  const pattern = port && port !== 22 ? `[${hostname}]:${port}` : hostname;
  return `ssh-keygen -R ${/[\s[\]]/.test(pattern) ? `"${pattern}"` : pattern}`;
}

/** The type badge of the keys pane. */
export function keyBadge(keyType: string): string {
  const t = keyType.toLowerCase();
  if (t.includes("ed25519")) return "ED25519";
  if (t.includes("ecdsa")) return "ECDSA";
  if (t.includes("rsa")) return "RSA";
  if (t.includes("dss") || t.includes("dsa")) return "DSA";
  const short = keyType.replace(/^ssh-/, "").split("-")[0];
  return (short || keyType).toUpperCase();
}

/** The key type label of the editor and the hosts screen (hardware keys marked FIDO2). */
export function keyTypeLabel(keyType: string): string {
  const t = keyType.toLowerCase();
  const fido = t.includes("sk-") || t.includes("@openssh.com");
  if (t.includes("ed25519")) return fido ? "FIDO2·ED25519" : "ED25519";
  if (t.includes("ecdsa")) return fido ? "FIDO2·ECDSA" : "ECDSA";
  if (t.includes("rsa")) return "RSA";
  if (t.includes("dsa") || t.includes("dss")) return "DSA";
  return keyType;
}

const HOME_PREFIX = /^\/(?:Users|home)\/[^/]+(\/.*)$/;

/** Two key paths name one file: the same text, or "~/rest" against a home folder's "/rest". */
export function samePath(a: string, b: string): boolean {
  if (!a || !b) return false;
  if (a === b) return true;
  const tilde = (t: string, abs: string) => t.startsWith("~/") && HOME_PREFIX.exec(abs)?.[1] === t.slice(1);
  return tilde(a, b) || tilde(b, a);
}

/** A fingerprint short enough for one line. */
export function shortFingerprint(fp: string): string {
  return fp.length > 19 ? `${fp.slice(0, 19)}…` : fp;
}
