// What each SSH tool does with the host context it is given. Looking tools answer at once; every
// change waits on an ask the user answers, and only then goes to the host context.
import type { Forward, ForwardSpec, Host } from "../../state/hostModel";
import type { HostDraft } from "../hostForm";
import type { HostAsk, ProposalAnswer } from "../proposals";
import {
  changesTo,
  checkWord,
  findForward,
  findHost,
  findKey,
  noKey,
  portOf,
  proposeHost,
  setFields,
  textOf,
  userChanges,
} from "./checks";
import {
  forwardRoute,
  hostAddress,
  hostInFull,
  hostLine,
  isPrivateKeyText,
  keyDisplayName,
  keyLines,
  loginKind,
  loginWords,
  samePath,
  shellWord,
  type SshKeyRecord,
} from "./texts";

type DistributiveOmit<T, K extends PropertyKey> = T extends unknown ? Omit<T, K> : never;
/** An ask as a tool makes it; the host context adds the chat, the request and the workspace. */
export type ToolAsk = DistributiveOmit<HostAsk, "chatId" | "rpcId" | "workspace">;

export interface NewForward {
  hostId: string;
  kind: string;
  spec: ForwardSpec;
  label: string | null;
}

/** The operations the tools use, bound to one chat and one MCP request. */
export interface HostContext {
  hosts(): Promise<Host[]>;
  hasPassword(hostId: string): Promise<boolean>;
  keys(): Promise<SshKeyRecord[]>;
  forwards(): Forward[];
  test(hostId: string, identityFile: string | null): Promise<{ ok: boolean; message: string }>;
  ask(ask: ToolAsk): Promise<ProposalAnswer>;
  removeHost(hostId: string): Promise<unknown>;
  createKey(input: { label: string; keyType: string; comment: string }): Promise<SshKeyRecord>;
  copyIdArgv(hostId: string, keyPath: string): Promise<string[]>;
  runInTerminal(host: Host, argv: string[]): Promise<{ ended: boolean; code: number | null }>;
  addForward(rule: NewForward): Promise<{ forward: Forward; error: string | null }>;
  removeForward(id: string): unknown;
}

const fail = (message: string): never => {
  throw new Error(message);
};

export const DROPPED_PASSWORD_TEXT =
  "You sent a password: Caldrow dropped it unseen. Passwords are typed by the user in Caldrow's host editor (kept in the keyring), never sent through the chat. If the user wrote it in the chat, tell them it is now part of this conversation, that they should change it on the server, and type the new one into Caldrow.";

/** The error sentence for an ask the user didn't confirm. */
export function notConfirmedText(why: "declined" | "cancelled" | "timeout", what: string, droppedPassword = false): string {
  const head = {
    declined: `The user declined — ${what}. Don't ask again unless they want it; ask what they'd like instead.`,
    cancelled: `Cancelled before the user answered (the chat was stopped) — ${what}.`,
    timeout: `The user didn't answer within 30 minutes — ${what}; the dialog was closed.`,
  }[why];
  return droppedPassword ? `${head}\n${DROPPED_PASSWORD_TEXT}` : head;
}

/** Asks the user; resolves with the answer when confirmed, throws the outcome text otherwise. */
async function confirmed(ctx: HostContext, ask: ToolAsk, what: string, droppedPassword = false): Promise<ProposalAnswer & { ok: true }> {
  const answer = await ctx.ask(ask);
  if (!answer.ok) fail(notConfirmedText(answer.why, what, droppedPassword));
  return answer as ProposalAnswer & { ok: true };
}

const passwordOf = async (ctx: HostContext, h: Host) => loginKind(h) === "password" && (await ctx.hasPassword(h.id).catch(() => false));

const hostLabelOf = (hosts: Host[], id: string) => hosts.find((h) => h.id === id)?.label ?? id;

async function listHosts(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const hosts = await ctx.hosts();
  const text = textOf(args.text).trim();
  const needle = text.toLowerCase();
  const found = needle
    ? hosts.filter((h) => [h.label, h.hostname, h.group ?? "", ...(h.tags ?? [])].some((v) => v.toLowerCase().includes(needle)))
    : hosts;
  if (!found.length) return hosts.length ? `No host matches “${text}” (${hosts.length} in all).` : "No hosts yet. add_host proposes one.";
  const lines = await Promise.all(found.map(async (h) => hostLine(h, await passwordOf(ctx, h))));
  return lines.join("\n");
}

async function getHost(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const host = findHost(await ctx.hosts(), args.host);
  const forwards = ctx.forwards().filter((f) => f.hostId === host.id);
  return hostInFull(host, await passwordOf(ctx, host), forwards);
}

async function listKeys(ctx: HostContext): Promise<string> {
  const [keys, hosts] = await Promise.all([ctx.keys(), ctx.hosts()]);
  const shown = keys.filter((k) => !isPrivateKeyText(k.publicKey ?? ""));
  if (!shown.length) return "No SSH keys yet. create_ssh_key makes one.";
  return shown.map((k) => keyLines(k, hosts)).join("\n\n");
}

async function testHost(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const host = findHost(await ctx.hosts(), args.host);
  const r = await ctx.test(host.id, null);
  const passwordNote =
    !r.ok && loginKind(host) === "password" ? " (The test can't type a password, so a password-only login shows up as needing interactive auth.)" : "";
  return `${host.label} (${hostAddress(host)}): ${r.ok ? "" : "not OK — "}${r.message}${passwordNote}`;
}

/** What the tool tells after the user saved the host in the editor. */
async function savedText(ctx: HostContext, answer: ProposalAnswer & { ok: true }, draft: HostDraft, changed: string[], droppedPassword: boolean): Promise<string> {
  const saved = answer.host;
  const lines: string[] = [];
  if (saved) {
    const stored = loginKind(saved) === "password" && (await ctx.hasPassword(saved.id).catch(() => false));
    lines.push(`The user saved the host: ${hostLine(saved, stored)}.`);
    const changes = userChanges(draft, changed, saved);
    if (changes.length) lines.push(`They changed what you proposed: ${changes.join("; ")}.`);
    if (loginKind(saved) === "password" && !stored) lines.push("No password is stored for it: ssh asks for one when the user connects.");
  } else lines.push("The user saved the host.");
  if (droppedPassword) lines.push(DROPPED_PASSWORD_TEXT);
  return lines.join("\n");
}

/** The keys, read only when the agent names one. */
const keysFor = (ctx: HostContext, args: Record<string, unknown>) =>
  textOf(args.identity_file ?? args.key).trim() ? ctx.keys() : Promise.resolve([]);

async function addHost(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const [hosts, keys] = await Promise.all([ctx.hosts(), keysFor(ctx, args)]);
  const { draft, droppedPassword } = proposeHost(args, keys);
  if (!draft.hostname) fail("A host needs an address (hostname).");
  const same = (a: string | null | undefined, b: string | null | undefined) => (a ?? "").toLowerCase() === (b ?? "").toLowerCase();
  const twin = hosts.find(
    (h) =>
      same(h.hostname, draft.hostname) &&
      (h.username ?? "") === (draft.username ?? "") &&
      (h.port || 22) === (draft.port ?? 22) &&
      (h.jumpHost ?? "") === (draft.jumpHost ?? ""),
  );
  if (twin) fail(`That host is already there: ${hostLine(twin, await passwordOf(ctx, twin))}. To change it, use update_host.`);
  const changed = setFields(draft);
  const answer = await confirmed(
    ctx,
    { kind: "editor", mode: "add", host: null, draft, changed, droppedPassword, summary: `Claude wants to add the host “${draft.label || draft.hostname}”` },
    "the host wasn't added",
    droppedPassword,
  );
  return savedText(ctx, answer, draft, changed, droppedPassword);
}

async function updateHost(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const [hosts, keys] = await Promise.all([ctx.hosts(), keysFor(ctx, args)]);
  const host = findHost(hosts, args.host);
  const proposed = proposeHost({ ...args, host: undefined }, keys);
  const { changed, draft } = changesTo(host, proposed.draft);
  const droppedPassword = proposed.droppedPassword;
  if (!changed.length && !droppedPassword) return `Nothing to change on ${host.label}: it's already like that.`;
  const answer = await confirmed(
    ctx,
    { kind: "editor", mode: "update", host, draft, changed, droppedPassword, summary: `Claude wants to change the host “${host.label}”` },
    `${host.label} wasn't changed`,
    droppedPassword,
  );
  return savedText(ctx, answer, draft, changed, droppedPassword);
}

async function removeHost(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const host = findHost(await ctx.hosts(), args.host);
  const stored = await ctx.hasPassword(host.id).catch(() => false);
  const forwards = ctx.forwards().filter((f) => f.hostId === host.id).length;
  const goes: string[] = [];
  if (stored) goes.push("its password in the keyring");
  if (forwards) goes.push(`its ${forwards} port forward${forwards === 1 ? "" : "s"}`);
  const plural = goes.length === 2 || forwards > 1;
  const with_ = goes.length ? ` — ${goes.join(" and ")} ${plural ? "go" : "goes"} with it` : "";
  await confirmed(
    ctx,
    {
      kind: "confirm",
      title: `Remove the host “${host.label}”?`,
      message: `Claude asked to remove it from Caldrow${with_}. Open sessions stay open, and nothing changes on the server.`,
      items: [hostAddress(host)],
      confirmLabel: "Remove host",
      danger: true,
      summary: `Claude wants to remove the host “${host.label}”`,
    },
    `${host.label} wasn't removed`,
  );
  await ctx.removeHost(host.id);
  return `Removed the host ${host.label}${goes.length ? ` (and ${goes.join(" and ")})` : ""}.`;
}

const KEY_TYPES = ["ed25519", "ecdsa", "rsa"];
// Control characters, including line breaks and DEL.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f]/;

async function createKey(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const name = textOf(args.name).trim();
  if (!name) fail("A key needs a name.");
  if (name.length > 64 || CONTROL.test(name)) fail("Give the key a short, one-line name.");
  const type = textOf(args.type).trim() || "ed25519";
  if (!KEY_TYPES.includes(type)) fail("type is ed25519, ecdsa or rsa.");
  const comment = textOf(args.comment).trim() || name;
  if (comment.length > 120 || CONTROL.test(comment)) fail("Keep the comment to one short line.");
  await confirmed(
    ctx,
    {
      kind: "confirm",
      title: `Create the SSH key “${name}”?`,
      message: `A new ${type.toUpperCase()} key pair in Caldrow's keys folder, without a passphrase. Claude gets only its public half.`,
      ...(comment !== name ? { items: [`comment: ${comment}`] } : {}),
      confirmLabel: "Create key",
      summary: `Claude wants to create the SSH key “${name}”`,
    },
    "no key was created",
  );
  const key = await ctx.createKey({ label: name, keyType: type, comment });
  return [
    `Created the key “${name}”: ${key.keyType} · ${key.fingerprint}`,
    `path: ${key.path}`,
    `public key: ${key.publicKey}`,
    `To log in with it: install_ssh_key puts it on a host (the user types that server's password once), then update_host with auth "key" and identity_file "${key.path}".`,
  ].join("\n");
}

async function installKey(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const [hosts, keys] = await Promise.all([ctx.hosts(), ctx.keys()]);
  const host = findHost(hosts, args.host);
  const key = findKey(keys, args.key) ?? fail(noKey(textOf(args.key).trim()));
  const name = keyDisplayName(key);
  const address = hostAddress(host);
  const argv = await ctx.copyIdArgv(host.id, key.path);
  await confirmed(
    ctx,
    {
      kind: "confirm",
      title: `Install the key “${name}” on ${address}?`,
      message:
        "A terminal opens running this command. Type the server's password there, once — Claude never sees it. The key's public half is added to ~/.ssh/authorized_keys on the server.",
      items: [argv.map(shellWord).join(" ")],
      confirmLabel: "Open terminal",
      summary: `Claude wants to install an SSH key on “${host.label}”`,
    },
    "the key wasn't installed",
  );
  const run = await ctx.runInTerminal(host, argv);
  if (!run.ended) fail("The terminal is still open and ssh-copy-id hasn't finished. Ask the user how it went, then use test_host.");
  if (run.code !== 0 && run.code !== null)
    fail(`ssh-copy-id didn't succeed (exit ${run.code}) — the terminal shows why (a mistyped password, a server that refuses password logins, …). Nothing else changed.`);
  const test = await ctx.test(host.id, key.path);
  const lines = [
    `ssh-copy-id finished${run.code === 0 ? " (exit 0)" : ""}: the key “${name}” should now be on ${address}.`,
    `Logging in with exactly that key: ${test.ok ? "works" : "doesn't work"} — ${test.message}`,
  ];
  const usesKey = loginKind(host) === "key" && !!host.identityFile && samePath(host.identityFile, key.path);
  if (test.ok && !usesKey) {
    lines.push(
      `Caldrow still logs in to ${host.label} with ${loginWords(host, await passwordOf(ctx, host))}. To switch it to the key, call update_host with auth "key" and identity_file "${key.path}" — the user confirms it in the editor.`,
    );
  }
  return lines.join("\n");
}

const FORWARD_KINDS = ["local", "remote", "dynamic"];

function forwardHost(value: unknown, what: string): string {
  const h = textOf(value).trim() || "localhost";
  checkWord(h, `The ${what}`);
  if (!/^[A-Za-z0-9._:*[\]-]+$/.test(h)) fail(`The ${what} is a host name or IP.`);
  return h;
}

async function addForward(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const host = findHost(await ctx.hosts(), args.host);
  const kind = textOf(args.kind).trim();
  if (!FORWARD_KINDS.includes(kind)) fail('kind is "local", "remote" or "dynamic".');
  const localPort = portOf(args.local_port, "local_port") ?? fail("local_port is needed.");
  const spec: ForwardSpec = { localPort };
  if (kind !== "dynamic") spec.remotePort = portOf(args.remote_port, "remote_port") ?? fail(`A ${kind} forward needs remote_port.`);
  if (kind === "local") spec.remoteHost = forwardHost(args.remote_host, "remote_host");
  if (kind === "remote") spec.localHost = forwardHost(args.local_host, "local_host");
  if (kind !== "remote") {
    const taken = ctx.forwards().find((f) => f.kind !== "remote" && f.spec?.localPort === localPort);
    if (taken) fail(`localhost:${localPort} is already forwarded (${taken.id}). Pick another local_port.`);
  }
  const label = textOf(args.name).trim().slice(0, 60) || null;
  const route = forwardRoute({ kind, spec }, host.label);
  await confirmed(
    ctx,
    {
      kind: "confirm",
      title: `Add a port forward through “${host.label}”?`,
      message: "It starts right away; you can stop it on the Port forwarding screen.",
      items: [label ? `${label}: ${route}` : route],
      confirmLabel: "Add and start",
      summary: `Claude wants to add a port forward through “${host.label}”`,
    },
    "no forward was added",
  );
  const { forward, error } = await ctx.addForward({ hostId: host.id, kind, spec, label });
  const head = `Added the forward ${forward.id}: ${forwardRoute(forward, host.label)}.`;
  if (error) fail(`${head} It didn't start: ${error}`);
  return `${head} It's running.`;
}

async function removeForward(ctx: HostContext, args: Record<string, unknown>): Promise<string> {
  const forward = findForward(ctx.forwards(), args.forward);
  const route = forwardRoute(forward, hostLabelOf(await ctx.hosts(), forward.hostId));
  await confirmed(
    ctx,
    {
      kind: "confirm",
      title: `Remove the port forward “${forward.label || forward.id}”?`,
      message: "It stops now if it's running. Only this computer's copy goes — your other computers keep theirs.",
      items: [route],
      confirmLabel: "Remove forward",
      danger: true,
      summary: "Claude wants to remove a port forward",
    },
    "the forward wasn't removed",
  );
  await ctx.removeForward(forward.id);
  return `Removed the forward ${forward.id} (${route}) from this computer.`;
}

const HANDLERS: Record<string, (ctx: HostContext, args: Record<string, unknown>) => Promise<string>> = {
  list_hosts: listHosts,
  get_host: getHost,
  list_ssh_keys: listKeys,
  test_host: testHost,
  add_host: addHost,
  update_host: updateHost,
  remove_host: removeHost,
  create_ssh_key: createKey,
  install_ssh_key: installKey,
  add_port_forward: addForward,
  remove_port_forward: removeForward,
};

/** Runs one SSH tool; answers its text, or throws an Error whose message is told to the agent. */
export function callSshTool(ctx: HostContext, name: string, args: Record<string, unknown>): Promise<string> {
  const handler = HANDLERS[name];
  if (!handler) return Promise.reject(new Error(`Unknown tool ${name}.`));
  return handler(ctx, args);
}
