// How the SSH tools word hosts, keys and forwards for the agent: one line per thing in lists, the
// whole host for get_host, and an ssh command the agent can paste into its own shell.
import type { Forward, Host } from "../../state/hostModel";
import { singleQuote } from "../../lib/shellText";

/** A key as `ssh_key_list` answers it. */
export interface SshKeyRecord {
  id: string;
  label: string;
  keyType: string;
  fingerprint: string;
  path: string;
  publicKey: string;
  managed: boolean;
}

type HostLike = Pick<Host, "id" | "label" | "hostname" | "port" | "username" | "authMethod" | "identityFile" | "jumpHost" | "group" | "tags">;

export type LoginKind = "agent" | "key" | "password";

export function loginKind(h: Pick<Host, "authMethod">): LoginKind {
  return h.authMethod === "key" || h.authMethod === "password" ? h.authMethod : "agent";
}

/** "<user>@<host>:<port>", the user and a port of 22 left out. */
export function hostAddress(h: Pick<Host, "username" | "hostname" | "port">): string {
  const user = h.username ? `${h.username}@` : "";
  const port = h.port && h.port !== 22 ? `:${h.port}` : "";
  return `${user}${h.hostname}${port}`;
}

/** How a host logs in; `passwordStored` only matters for password hosts. */
export function loginWords(h: Pick<Host, "authMethod" | "identityFile">, passwordStored: boolean): string {
  switch (loginKind(h)) {
    case "password":
      return passwordStored ? "password (one is stored in the keyring)" : "password (none stored — asked for when connecting)";
    case "key":
      return h.identityFile ? `key ${h.identityFile}` : "key (none set)";
    default:
      return h.identityFile ? `ssh-agent / ~/.ssh/config, key ${h.identityFile}` : "ssh-agent / ~/.ssh/config";
  }
}

export function hostLine(h: HostLike, passwordStored: boolean): string {
  const parts = [`${h.label} (id ${h.id})`, hostAddress(h)];
  if (h.group) parts.push(`group ${h.group}`);
  parts.push(`login: ${loginWords(h, passwordStored)}`);
  if (h.jumpHost) parts.push(`via ${h.jumpHost}`);
  if (h.tags?.length) parts.push(`tags ${h.tags.join(", ")}`);
  return parts.join(" · ");
}

/** A word for the agent's shell; "~/" stays outside the quotes so the shell still expands it. */
export function shellWord(word: string): string {
  if (/^[\w@%+=:,./~-]+$/.test(word)) return word;
  if (word.startsWith("~/")) return `~/${singleQuote(word.slice(2))}`;
  return singleQuote(word);
}

/** The batch-mode ssh command that reaches a host from the agent's own shell. */
export function sshCommand(h: Pick<Host, "hostname" | "port" | "username" | "authMethod" | "identityFile" | "jumpHost">): string {
  const words = ["ssh", "-o", "BatchMode=yes"];
  if (h.port && h.port !== 22) words.push("-p", String(h.port));
  if (loginKind(h) !== "password" && h.identityFile) words.push("-i", h.identityFile, "-o", "IdentitiesOnly=yes");
  if (h.jumpHost) words.push("-J", h.jumpHost);
  // The options end before the target, so an address can never be read as an option.
  words.push("--", h.username && !h.username.startsWith("-") ? `${h.username}@${h.hostname}` : h.hostname);
  return words.map(shellWord).join(" ");
}

type ForwardLike = Pick<Forward, "id" | "label" | "kind" | "spec"> & { status?: string | null };

export function forwardRoute(f: Pick<Forward, "kind" | "spec">, hostLabel: string): string {
  const s = f.spec ?? { localPort: 0 };
  const port = (p: number | null | undefined) => (p == null ? "?" : String(p));
  if (f.kind === "local") return `localhost:${s.localPort} on this computer → ${s.remoteHost || "localhost"}:${port(s.remotePort)} as seen from ${hostLabel}`;
  if (f.kind === "remote") return `port ${port(s.remotePort)} on ${hostLabel} → ${s.localHost || "localhost"}:${s.localPort} on this computer`;
  return `a SOCKS proxy on localhost:${s.localPort}, out through ${hostLabel}`;
}

export function forwardLine(f: ForwardLike, hostLabel: string): string {
  return [f.id, f.label, f.kind, forwardRoute(f, hostLabel), f.status || "idle"].filter(Boolean).join(" · ");
}

/** Everything get_host tells about a host; secrets, commands and variable values stay out. */
export function hostInFull(h: Host, passwordStored: boolean, forwards: ForwardLike[]): string {
  const lines = [
    `${h.label} (id ${h.id})`,
    `Address: ${h.hostname} · port ${h.port || 22} · user ${h.username || "(ssh's default)"}`,
    `Group: ${h.group || "none"} · OS: ${h.os || "unknown"}${h.tags?.length ? ` · tags: ${h.tags.join(", ")}` : ""}`,
    `Login: ${loginWords(h, passwordStored)}`,
  ];
  if (h.jumpHost) lines.push(`Jump host: ${h.jumpHost}`);
  if (h.certificateFile) lines.push(`Certificate: ${h.certificateFile}`);
  const options = [
    h.agentForward && "agent forwarding",
    h.x11Forward && "X11 forwarding",
    h.compression && "compression",
    h.keepAlive === false && "no keep-alive",
  ].filter(Boolean);
  if (options.length) lines.push(`Options: ${options.join(", ")}`);
  if (h.onConnectCommand) lines.push("On connect: a command is set (not shown here)");
  if (h.env?.length) lines.push(`Environment: ${h.env.map((e) => e.split("=")[0]).join(", ")} (values not shown)`);
  if (forwards.length) {
    lines.push("Port forwards:");
    for (const f of forwards) lines.push(`  ${forwardLine(f, h.label)}`);
  } else lines.push("Port forwards: none");
  lines.push(
    loginKind(h) === "password"
      ? "From your Bash: this host logs in with a password, which your Bash can't type. Install a key first (install_ssh_key), then update_host to use it."
      : `From your Bash: ${sshCommand(h)}`,
  );
  return lines.join("\n");
}

/** Whether two paths name the same file, "~/x" matching the same file under a home folder. */
export function samePath(a: string, b: string): boolean {
  if (a === b) return true;
  const rest = (p: string) => /^(?:\/Users\/[^/]+|\/home\/[^/]+|\/root)\/(.*)$/.exec(p)?.[1];
  if (a.startsWith("~/")) return rest(b) === a.slice(2);
  if (b.startsWith("~/")) return rest(a) === b.slice(2);
  return false;
}

/** A key record that holds a private-key block instead of a public key. */
export function isPrivateKeyText(text: string): boolean {
  return /PRIVATE KEY/.test(text);
}

/** A key this system made goes by the comment of its public key; any other by its label. */
export function keyDisplayName(k: SshKeyRecord): string {
  if (k.managed) {
    const comment = k.publicKey.trim().split(/\s+/).slice(2).join(" ");
    if (comment) return comment;
  }
  return k.label;
}

export function keyLines(k: SshKeyRecord, hosts: Pick<Host, "label" | "identityFile">[]): string {
  const users = hosts.filter((h) => h.identityFile && samePath(h.identityFile, k.path)).map((h) => h.label);
  const head = [keyDisplayName(k), k.keyType, k.fingerprint, k.managed ? "made by Caldrow" : "from ~/.ssh"].join(" · ");
  return `${head}${users.length ? ` · used by ${users.join(", ")}` : ""}\n  path: ${k.path}\n  public key: ${k.publicKey}`;
}
