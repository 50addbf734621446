import { describe, expect, it, vi } from "vitest";
import type { Forward, Host } from "../../state/hostModel";
import type { ProposalAnswer } from "../proposals";
import { callSshTool, DROPPED_PASSWORD_TEXT, type HostContext, type ToolAsk } from "./tools";
import type { SshKeyRecord } from "./texts";

const host = (over: Partial<Host> & { id: string }): Host => ({
  label: over.id,
  hostname: `${over.id}.example.com`,
  port: 22,
  username: "",
  identityFile: null,
  jumpHost: null,
  group: null,
  os: null,
  color: null,
  tags: [],
  keepAlive: true,
  agentForward: false,
  x11Forward: false,
  compression: false,
  onConnectCommand: null,
  env: [],
  authMethod: "agent",
  certificateFile: null,
  position: 0,
  createdAt: 0,
  syncLocal: false,
  ...over,
});

const HOSTS: Host[] = [
  host({ id: "h1", label: "Web", hostname: "web.example.com", username: "deploy", group: "Production", tags: ["nginx"] }),
  host({ id: "h2", label: "DB", hostname: "db.example.com", port: 2222, authMethod: "password" }),
  host({ id: "h3", label: "Build", hostname: "10.0.0.5", authMethod: "key", identityFile: "~/.ssh/id_build" }),
];

const KEYS: SshKeyRecord[] = [
  { id: "k1", label: "id_build", keyType: "ssh-ed25519", fingerprint: "SHA256:bbb", path: "/home/me/.ssh/id_build", publicKey: "ssh-ed25519 AAAA me@box", managed: false },
  { id: "k2", label: "deploy", keyType: "ssh-ed25519", fingerprint: "SHA256:ddd", path: "/data/keys/deploy", publicKey: "ssh-ed25519 BBBB ci deploy", managed: true },
  { id: "k3", label: "broken", keyType: "?", fingerprint: "", path: "/home/me/.ssh/odd", publicKey: "-----BEGIN OPENSSH PRIVATE KEY-----", managed: false },
];

const FORWARDS: Forward[] = [
  { id: "f1", hostId: "h1", workspaceId: null, kind: "local", spec: { localPort: 8080, remoteHost: "localhost", remotePort: 80 }, label: "web", status: "active" },
  { id: "f2", hostId: "h1", workspaceId: null, kind: "remote", spec: { localPort: 3000, remotePort: 9000 }, label: "hook", status: "idle" },
];

interface Fake extends HostContext {
  asks: ToolAsk[];
}

function fake(over: Partial<HostContext> & { answer?: ProposalAnswer; hosts_?: Host[]; passwords?: string[] } = {}): Fake {
  const asks: ToolAsk[] = [];
  const ctx: Fake = {
    asks,
    hosts: async () => over.hosts_ ?? HOSTS,
    hasPassword: async (id) => (over.passwords ?? []).includes(id),
    keys: async () => KEYS,
    forwards: () => FORWARDS,
    test: vi.fn(async () => ({ ok: true, message: "Connected — reachable and authenticated." })),
    ask: async (a) => {
      asks.push(a);
      return over.answer ?? { ok: true };
    },
    removeHost: vi.fn(async () => undefined),
    createKey: vi.fn(async (input) => ({ ...KEYS[1], id: "k9", label: input.label, path: "/data/keys/new", fingerprint: "SHA256:new", publicKey: "ssh-ed25519 NEW new" })),
    copyIdArgv: vi.fn(async () => ["ssh-copy-id", "-i", "/data/keys/deploy.pub", "-p", "2222", "--", "db.example.com"]),
    runInTerminal: vi.fn(async () => ({ ended: true, code: 0 })),
    addForward: vi.fn(async (rule) => ({ forward: { id: "f9", workspaceId: null, status: "active" as const, ...rule }, error: null })),
    removeForward: vi.fn(),
  };
  return Object.assign(ctx, over);
}

const run = (ctx: HostContext, name: string, args: Record<string, unknown> = {}) => callSshTool(ctx, name, args);
const failure = (ctx: HostContext, name: string, args: Record<string, unknown> = {}) =>
  run(ctx, name, args).then(
    (text) => `resolved: ${text}`,
    (e: Error) => e.message,
  );

describe("looking tools", () => {
  it("list_hosts lists matching hosts with their login, and says when nothing matches", async () => {
    const ctx = fake({ passwords: ["h2"] });
    expect(await run(ctx, "list_hosts")).toBe(
      [
        "Web (id h1) · deploy@web.example.com · group Production · login: ssh-agent / ~/.ssh/config · tags nginx",
        "DB (id h2) · db.example.com:2222 · login: password (one is stored in the keyring)",
        "Build (id h3) · 10.0.0.5 · login: key ~/.ssh/id_build",
      ].join("\n"),
    );
    expect(await run(ctx, "list_hosts", { text: "PROD" })).toMatch(/^Web \(id h1\)/);
    expect(await run(ctx, "list_hosts", { text: "nginx" })).toMatch(/^Web/);
    expect(await run(ctx, "list_hosts", { text: "mail" })).toBe("No host matches “mail” (3 in all).");
    expect(await run(fake({ hosts_: [] }), "list_hosts")).toBe("No hosts yet. add_host proposes one.");
  });

  it("get_host tells the host in full with its forwards and an ssh command for the agent's shell", async () => {
    const web = host({ ...HOSTS[0], port: 2200, identityFile: "~/.ssh/my key", jumpHost: "me@bastion", agentForward: true, keepAlive: false, onConnectCommand: "tmux a", env: ["A=secret", "B=x"] });
    expect(await run(fake({ hosts_: [web] }), "get_host", { host: "web" })).toBe(
      [
        "Web (id h1)",
        "Address: web.example.com · port 2200 · user deploy",
        "Group: Production · OS: unknown · tags: nginx",
        "Login: ssh-agent / ~/.ssh/config, key ~/.ssh/my key",
        "Jump host: me@bastion",
        "Options: agent forwarding, no keep-alive",
        "On connect: a command is set (not shown here)",
        "Environment: A, B (values not shown)",
        "Port forwards:",
        "  f1 · web · local · localhost:8080 on this computer → localhost:80 as seen from Web · active",
        "  f2 · hook · remote · port 9000 on Web → localhost:3000 on this computer · idle",
        "From your Bash: ssh -o BatchMode=yes -p 2200 -i ~/'.ssh/my key' -o IdentitiesOnly=yes -J me@bastion -- deploy@web.example.com",
      ].join("\n"),
    );
    const db = await run(fake(), "get_host", { host: "h2" });
    expect(db).toContain("Port forwards: none");
    expect(db).toContain("Login: password (none stored — asked for when connecting)");
    expect(db.split("\n").at(-1)).toBe(
      "From your Bash: this host logs in with a password, which your Bash can't type. Install a key first (install_ssh_key), then update_host to use it.",
    );
  });

  it("list_ssh_keys skips private-key blocks and names the hosts using a key", async () => {
    expect(await run(fake(), "list_ssh_keys")).toBe(
      [
        "id_build · ssh-ed25519 · SHA256:bbb · from ~/.ssh · used by Build\n  path: /home/me/.ssh/id_build\n  public key: ssh-ed25519 AAAA me@box",
        "ci deploy · ssh-ed25519 · SHA256:ddd · made by Caldrow\n  path: /data/keys/deploy\n  public key: ssh-ed25519 BBBB ci deploy",
      ].join("\n\n"),
    );
    expect(await run({ ...fake(), keys: async () => [KEYS[2]] }, "list_ssh_keys")).toBe("No SSH keys yet. create_ssh_key makes one.");
  });

  it.each([
    ["Web", { ok: true, message: "Connected." }, "Web (deploy@web.example.com): Connected."],
    ["Web", { ok: false, message: "Failed: refused" }, "Web (deploy@web.example.com): not OK — Failed: refused"],
    [
      "DB",
      { ok: false, message: "Reachable, but needs interactive auth." },
      "DB (db.example.com:2222): not OK — Reachable, but needs interactive auth. (The test can't type a password, so a password-only login shows up as needing interactive auth.)",
    ],
  ])("test_host %s → %j", async (ref, answer, text) => {
    const ctx = fake({ test: vi.fn(async () => answer) });
    expect(await run(ctx, "test_host", { host: ref })).toBe(text);
    expect(ctx.test).toHaveBeenCalledWith(HOSTS.find((h) => h.label === ref)!.id, null);
  });

  it("an unknown tool name is an error", async () => {
    expect(await failure(fake(), "format_disk")).toBe("Unknown tool format_disk.");
  });
});

describe("add_host and update_host", () => {
  it("add_host proposes the checked draft in the editor and tells what the user saved", async () => {
    const saved = host({ id: "h9", label: "Cache", hostname: "cache.example.com", port: 2022, username: "ops", authMethod: "key", identityFile: "/data/keys/deploy" });
    const ctx = fake({ answer: { ok: true, host: saved } });
    const text = await run(ctx, "add_host", { name: " Cache ", hostname: "cache.example.com", username: "root", identity_file: "ci deploy", tags: "a, b,a,", port: "2022" });
    expect(ctx.asks).toEqual([
      {
        kind: "editor",
        mode: "add",
        host: null,
        draft: { label: "Cache", hostname: "cache.example.com", port: 2022, username: "root", authMethod: "key", identityFile: "/data/keys/deploy", tags: ["a", "b"] },
        changed: ["label", "hostname", "port", "username", "authMethod", "identityFile", "tags"],
        droppedPassword: false,
        summary: "Claude wants to add the host “Cache”",
      },
    ]);
    expect(text).toBe(
      "The user saved the host: Cache (id h9) · ops@cache.example.com:2022 · login: key /data/keys/deploy.\nThey changed what you proposed: user root → ops; tags a, b → (empty).",
    );
  });

  it("a password sent anyway is dropped unseen and told about, whatever the user answers", async () => {
    const saved = host({ id: "h9", hostname: "new.example.com", authMethod: "password" });
    const ctx = fake({ answer: { ok: true, host: saved } });
    const text = await run(ctx, "add_host", { hostname: "new.example.com", auth: "password", password: "hunter2", ssh_secret: "" });
    const asked = ctx.asks[0];
    expect(JSON.stringify(asked)).not.toContain("hunter2");
    expect(asked).toMatchObject({ droppedPassword: true, draft: { hostname: "new.example.com", authMethod: "password" } });
    expect(text.split("\n")).toEqual([
      "The user saved the host: h9 (id h9) · new.example.com · login: password (none stored — asked for when connecting).",
      "No password is stored for it: ssh asks for one when the user connects.",
      DROPPED_PASSWORD_TEXT,
    ]);
    const declined = await failure(fake({ answer: { ok: false, why: "declined" } }), "add_host", { hostname: "new.example.com", Passwd: "x" });
    expect(declined).toBe(
      `The user declined — the host wasn't added. Don't ask again unless they want it; ask what they'd like instead.\n${DROPPED_PASSWORD_TEXT}`,
    );
  });

  it.each([
    [{ name: "x" }, "A host needs an address (hostname)."],
    [{ hostname: "me@web" }, "Put the user in username, not in the address."],
    [{ hostname: "web host" }, "The address can't contain spaces."],
    [{ hostname: "-oProxyCommand=x" }, "The address can't start with “-”."],
    [{ hostname: "https://web" }, "The address is a host name or IP, not a URL or path."],
    [{ hostname: "web:2222" }, "Put the port in port, not in the address."],
    [{ hostname: "web", port: 70000 }, "port must be a port number from 1 to 65535."],
    [{ hostname: "web", port: "22x" }, "port must be a port number from 1 to 65535."],
    [{ hostname: "web", username: "a b" }, "The username can't contain spaces."],
    [{ hostname: "web", username: "-l" }, "The username can't start with “-”."],
    [{ hostname: "web", username: "me@web" }, "The username is just the user, without @host."],
    [{ hostname: "web", auth: "kerberos" }, 'auth is "agent", "key" or "password".'],
    [{ hostname: "web", identity_file: "nokey" }, "There's no SSH key “nokey”. list_ssh_keys shows them."],
    [{ hostname: "web", jump_host: "-J x" }, "The jump host can't contain spaces."],
    [{ hostname: "web", jump_host: "-x" }, "The jump host can't start with “-”."],
    [{ hostname: "web", os: "beos" }, "os is linux, macos, windows or other."],
    [{ hostname: "WEB.example.com", username: "deploy" }, "That host is already there: Web (id h1) · deploy@web.example.com · group Production · login: ssh-agent / ~/.ssh/config · tags nginx. To change it, use update_host."],
  ])("add_host %j fails before asking: %s", async (args, message) => {
    const ctx = fake();
    expect(await failure(ctx, "add_host", args)).toBe(message);
    expect(ctx.asks).toEqual([]);
  });

  it.each([
    [{ hostname: "[2001:db8::1]" }, { hostname: "[2001:db8::1]" }],
    [{ hostname: "fe80::1" }, { hostname: "fe80::1" }],
    [{ hostname: "web.example.com", username: "deploy", port: 2222 }, { port: 2222 }],
    [{ hostname: "h", identity_file: "~/.ssh/other.pub", auth: "agent" }, { identityFile: "~/.ssh/other", authMethod: "agent" }],
    [{ hostname: "h", key: "SHA256:bbb" }, { identityFile: "/home/me/.ssh/id_build", authMethod: "key" }],
    [{ hostname: "h", tags: [" x", "y", "x", ""] }, { tags: ["x", "y"] }],
    [{ hostname: "h", name: "n".repeat(200), group: "g".repeat(100) }, { label: "n".repeat(120), group: "g".repeat(80) }],
  ])("add_host %j proposes %j", async (args, part) => {
    const ctx = fake();
    await run(ctx, "add_host", args);
    expect(ctx.asks[0]).toMatchObject({ kind: "editor", draft: part });
  });

  it("keys are read only when the agent names one", async () => {
    const ctx = fake({ keys: () => Promise.reject(new Error("no key list")) });
    await run(ctx, "add_host", { hostname: "h" });
    expect(ctx.asks).toHaveLength(1);
    expect(await failure(ctx, "update_host", { host: "Web", key: "deploy" })).toBe("no key list");
  });

  it("update_host proposes only what differs and says when nothing would change", async () => {
    const ctx = fake();
    expect(await run(ctx, "update_host", { host: "build", hostname: "10.0.0.5", port: 22, auth: "key", identity_file: "/root/.ssh/id_build", tags: [] })).toBe(
      "Nothing to change on Build: it's already like that.",
    );
    expect(ctx.asks).toEqual([]);
    await run(ctx, "update_host", { host: "db.example.com", auth: "key", identity_file: "id_build", port: 2222, name: "DB" });
    expect(ctx.asks[0]).toEqual({
      kind: "editor",
      mode: "update",
      host: HOSTS[1],
      draft: { authMethod: "key", identityFile: "/home/me/.ssh/id_build" },
      changed: ["authMethod", "identityFile"],
      droppedPassword: false,
      summary: "Claude wants to change the host “DB”",
    });
  });

  it("update_host with only a password still goes to the editor, and every unconfirmed outcome has its text", async () => {
    const ctx = fake({ answer: { ok: false, why: "timeout" } });
    const text = await failure(ctx, "update_host", { host: "Web", pass: "x" });
    expect(ctx.asks[0]).toMatchObject({ changed: [], droppedPassword: true });
    expect(text).toBe(`The user didn't answer within 30 minutes — Web wasn't changed; the dialog was closed.\n${DROPPED_PASSWORD_TEXT}`);
    expect(await failure(fake({ answer: { ok: false, why: "cancelled" } }), "update_host", { host: "Web", port: 2 })).toBe(
      "Cancelled before the user answered (the chat was stopped) — Web wasn't changed.",
    );
  });
});

describe("host references", () => {
  const twins = [
    ...HOSTS,
    host({ id: "h4", label: "web", hostname: "web2.example.com" }),
    host({ id: "h5", label: "Stage", hostname: "db.example.com" }),
    host({ id: "h6", label: "Stage2", hostname: "db.example.com", username: "x" }),
  ];
  it.each([
    ["h3", "Build"],
    ["bUILD", "Build"],
    ["10.0.0.5", "Build"],
    ["DEPLOY@web.example.com", "Web"],
    ["x@db.example.com", "Stage2"],
    ["Web", "2 hosts have the name “Web” — say which by id: Web (h1), web (h4)."],
    ["db.example.com", "3 hosts have the address “db.example.com” — say which by id: DB (h2), Stage (h5), Stage2 (h6)."],
    ["  ", "Say which host: its name, address or id."],
    ["mail", "There's no host “mail”. list_hosts shows them."],
  ])("%s → %s", async (ref, expected) => {
    const text = await failure(fake({ hosts_: twins }), "test_host", { host: ref });
    expect(text.startsWith("resolved: ") ? text.slice(10).split(" (")[0] : text).toBe(expected);
  });
});

describe("remove_host", () => {
  it.each([
    [{ hostId: "h3", passwords: [] as string[] }, "Claude asked to remove it from Caldrow. Open sessions stay open, and nothing changes on the server.", "Removed the host Build."],
    [
      { hostId: "h2", passwords: ["h2"] },
      "Claude asked to remove it from Caldrow — its password in the keyring goes with it. Open sessions stay open, and nothing changes on the server.",
      "Removed the host DB (and its password in the keyring).",
    ],
    [
      { hostId: "h1", passwords: [] },
      "Claude asked to remove it from Caldrow — its 2 port forwards go with it. Open sessions stay open, and nothing changes on the server.",
      "Removed the host Web (and its 2 port forwards).",
    ],
    [
      { hostId: "h1", passwords: ["h1"] },
      "Claude asked to remove it from Caldrow — its password in the keyring and its 2 port forwards go with it. Open sessions stay open, and nothing changes on the server.",
      "Removed the host Web (and its password in the keyring and its 2 port forwards).",
    ],
  ])("%j asks and removes", async ({ hostId, passwords }, message, result) => {
    const ctx = fake({ passwords });
    expect(await run(ctx, "remove_host", { host: hostId })).toBe(result);
    expect(ctx.asks[0]).toMatchObject({ kind: "confirm", message, confirmLabel: "Remove host", danger: true });
    expect(ctx.removeHost).toHaveBeenCalledWith(hostId);
  });

  it("one forward goes with it in the singular; declining removes nothing", async () => {
    const ctx = fake({ forwards: () => [FORWARDS[0]], answer: { ok: false, why: "declined" } });
    expect(await failure(ctx, "remove_host", { host: "Web" })).toBe(
      "The user declined — Web wasn't removed. Don't ask again unless they want it; ask what they'd like instead.",
    );
    expect(ctx.asks[0]).toMatchObject({
      title: "Remove the host “Web”?",
      message: "Claude asked to remove it from Caldrow — its 1 port forward goes with it. Open sessions stay open, and nothing changes on the server.",
      items: ["deploy@web.example.com"],
      summary: "Claude wants to remove the host “Web”",
    });
    expect(ctx.removeHost).not.toHaveBeenCalled();
  });
});

describe("keys", () => {
  it.each([
    [{}, "A key needs a name."],
    [{ name: "a\nb" }, "Give the key a short, one-line name."],
    [{ name: "x".repeat(65) }, "Give the key a short, one-line name."],
    [{ name: "deploy", type: "dsa" }, "type is ed25519, ecdsa or rsa."],
    [{ name: "deploy", comment: "c".repeat(121) }, "Keep the comment to one short line."],
    [{ name: "deploy", comment: "two\nlines" }, "Keep the comment to one short line."],
  ])("create_ssh_key %j fails with %s", async (args, message) => {
    const ctx = fake();
    expect(await failure(ctx, "create_ssh_key", args)).toBe(message);
    expect(ctx.asks).toEqual([]);
  });

  it("create_ssh_key asks, makes the key and returns only its public half", async () => {
    const ctx = fake();
    const text = await run(ctx, "create_ssh_key", { name: "new", type: "ecdsa", comment: "ci" });
    expect(ctx.asks[0]).toEqual({
      kind: "confirm",
      title: "Create the SSH key “new”?",
      message: "A new ECDSA key pair in Caldrow's keys folder, without a passphrase. Claude gets only its public half.",
      items: ["comment: ci"],
      confirmLabel: "Create key",
      summary: "Claude wants to create the SSH key “new”",
    });
    expect(ctx.createKey).toHaveBeenCalledWith({ label: "new", keyType: "ecdsa", comment: "ci" });
    expect(text.split("\n")).toEqual([
      "Created the key “new”: ssh-ed25519 · SHA256:new",
      "path: /data/keys/new",
      "public key: ssh-ed25519 NEW new",
      'To log in with it: install_ssh_key puts it on a host (the user types that server\'s password once), then update_host with auth "key" and identity_file "/data/keys/new".',
    ]);
    const plain = fake({ answer: { ok: false, why: "declined" } });
    expect(await failure(plain, "create_ssh_key", { name: "new" })).toMatch(/^The user declined — no key was created\./);
    expect(plain.asks[0]).not.toHaveProperty("items");
    expect(plain.createKey).not.toHaveBeenCalled();
  });

  it("install_ssh_key shows the quoted command, runs it in a terminal and tests exactly that key", async () => {
    const ctx = fake();
    const text = await run(ctx, "install_ssh_key", { host: "DB", key: "/data/keys/deploy.pub" });
    expect(ctx.copyIdArgv).toHaveBeenCalledWith("h2", "/data/keys/deploy");
    expect(ctx.asks[0]).toEqual({
      kind: "confirm",
      title: "Install the key “ci deploy” on db.example.com:2222?",
      message:
        "A terminal opens running this command. Type the server's password there, once — Claude never sees it. The key's public half is added to ~/.ssh/authorized_keys on the server.",
      items: ["ssh-copy-id -i /data/keys/deploy.pub -p 2222 -- db.example.com"],
      confirmLabel: "Open terminal",
      summary: "Claude wants to install an SSH key on “DB”",
    });
    expect(ctx.test).toHaveBeenCalledWith("h2", "/data/keys/deploy");
    expect(text.split("\n")).toEqual([
      "ssh-copy-id finished (exit 0): the key “ci deploy” should now be on db.example.com:2222.",
      "Logging in with exactly that key: works — Connected — reachable and authenticated.",
      'Caldrow still logs in to DB with password (none stored — asked for when connecting). To switch it to the key, call update_host with auth "key" and identity_file "/data/keys/deploy" — the user confirms it in the editor.',
    ]);
  });

  it.each([
    [{ ended: false, code: null }, "The terminal is still open and ssh-copy-id hasn't finished. Ask the user how it went, then use test_host."],
    [
      { ended: true, code: 1 },
      "ssh-copy-id didn't succeed (exit 1) — the terminal shows why (a mistyped password, a server that refuses password logins, …). Nothing else changed.",
    ],
  ])("install_ssh_key whose terminal gives %j fails and tests nothing", async (end, message) => {
    const ctx = fake({ runInTerminal: vi.fn(async () => end) });
    expect(await failure(ctx, "install_ssh_key", { host: "DB", key: "deploy" })).toBe(message);
    expect(ctx.test).not.toHaveBeenCalled();
  });

  it("install_ssh_key whose key test fails still answers, without an error", async () => {
    const ctx = fake({ test: vi.fn(async () => ({ ok: false, message: "Failed: denied" })) });
    expect(await run(ctx, "install_ssh_key", { host: "Build", key: "id_build" })).toBe(
      "ssh-copy-id finished (exit 0): the key “id_build” should now be on 10.0.0.5.\nLogging in with exactly that key: doesn't work — Failed: denied",
    );
    expect(await failure(ctx, "install_ssh_key", { host: "Build", key: "nope" })).toBe("There's no SSH key “nope”. list_ssh_keys shows them.");
  });

  it("install_ssh_key on a host that already uses the key gives no switching hint; declined runs nothing", async () => {
    expect(await run(fake(), "install_ssh_key", { host: "Build", key: "~/.ssh/id_build" })).not.toContain("update_host");
    const ctx = fake({ answer: { ok: false, why: "declined" } });
    expect(await failure(ctx, "install_ssh_key", { host: "Build", key: "k1" })).toMatch(/^The user declined — the key wasn't installed\./);
    expect(ctx.runInTerminal).not.toHaveBeenCalled();
  });
});

describe("port forwards", () => {
  it.each([
    [{ host: "Web", kind: "tcp", local_port: 1 }, 'kind is "local", "remote" or "dynamic".'],
    [{ host: "Web", kind: "local" }, "local_port is needed."],
    [{ host: "Web", kind: "local", local_port: 0, remote_port: 1 }, "local_port must be a port number from 1 to 65535."],
    [{ host: "Web", kind: "local", local_port: 5000 }, "A local forward needs remote_port."],
    [{ host: "Web", kind: "remote", local_port: 5000 }, "A remote forward needs remote_port."],
    [{ host: "Web", kind: "local", local_port: 5000, remote_port: 1, remote_host: "a b" }, "The remote_host can't contain spaces."],
    [{ host: "Web", kind: "local", local_port: 5000, remote_port: 1, remote_host: "-x" }, "The remote_host can't start with “-”."],
    [{ host: "Web", kind: "local", local_port: 5000, remote_port: 1, remote_host: "a;b" }, "The remote_host is a host name or IP."],
    [{ host: "Web", kind: "remote", local_port: 5000, remote_port: 1, local_host: "x/y" }, "The local_host is a host name or IP."],
    [{ host: "DB", kind: "local", local_port: 8080, remote_port: 80 }, "localhost:8080 is already forwarded (f1). Pick another local_port."],
    [{ host: "DB", kind: "dynamic", local_port: 8080 }, "localhost:8080 is already forwarded (f1). Pick another local_port."],
    [{ host: "nowhere", kind: "local", local_port: 1 }, "There's no host “nowhere”. list_hosts shows them."],
  ])("add_port_forward %j fails before asking: %s", async (args, message) => {
    const ctx = fake();
    expect(await failure(ctx, "add_port_forward", args)).toBe(message);
    expect(ctx.asks).toEqual([]);
  });

  it.each([
    [
      { kind: "local", local_port: 5432, remote_port: 5432, name: "pg" },
      { localPort: 5432, remotePort: 5432, remoteHost: "localhost" },
      "pg: localhost:5432 on this computer → localhost:5432 as seen from DB",
    ],
    [{ kind: "remote", local_port: 3000, remote_port: 8080, local_host: "127.0.0.1" }, { localPort: 3000, remotePort: 8080, localHost: "127.0.0.1" }, "port 8080 on DB → 127.0.0.1:3000 on this computer"],
    [{ kind: "remote", local_port: 8080, remote_port: 9 }, { localPort: 8080, remotePort: 9, localHost: "localhost" }, "port 9 on DB → localhost:8080 on this computer"],
    [{ kind: "dynamic", local_port: 1080 }, { localPort: 1080 }, "a SOCKS proxy on localhost:1080, out through DB"],
  ])("add_port_forward %j asks, adds and starts", async (args, spec, item) => {
    const ctx = fake();
    const text = await run(ctx, "add_port_forward", { host: "DB", ...args });
    expect(ctx.asks[0]).toEqual({
      kind: "confirm",
      title: "Add a port forward through “DB”?",
      message: "It starts right away; you can stop it on the Port forwarding screen.",
      items: [item],
      confirmLabel: "Add and start",
      summary: "Claude wants to add a port forward through “DB”",
    });
    expect(ctx.addForward).toHaveBeenCalledWith({ hostId: "h2", kind: args.kind, spec, label: (args as { name?: string }).name ?? null });
    expect(text).toBe(`Added the forward f9: ${item.replace(/^pg: /, "")}. It's running.`);
  });

  it("a forward that doesn't start is an error result; a declined one is never added", async () => {
    const ctx = fake({ addForward: vi.fn(async (rule) => ({ forward: { id: "f9", workspaceId: null, status: "error" as const, ...rule }, error: "port in use" })) });
    expect(await failure(ctx, "add_port_forward", { host: "DB", kind: "dynamic", local_port: 1080 })).toBe(
      "Added the forward f9: a SOCKS proxy on localhost:1080, out through DB. It didn't start: port in use",
    );
    const declined = fake({ answer: { ok: false, why: "declined" } });
    expect(await failure(declined, "add_port_forward", { host: "DB", kind: "dynamic", local_port: 1080 })).toMatch(/^The user declined — no forward was added\./);
    expect(declined.addForward).not.toHaveBeenCalled();
  });

  it.each([
    ["f2", null],
    ["HOOK", null],
    ["", "Say which forward: its id or name."],
    ["db", "There's no port forward “db”. get_host lists a host's forwards."],
  ])("remove_port_forward %s", async (ref, error) => {
    const ctx = fake();
    const text = await failure(ctx, "remove_port_forward", { forward: ref });
    if (error) return expect(text).toBe(error);
    expect(text).toBe("resolved: Removed the forward f2 (port 9000 on Web → localhost:3000 on this computer) from this computer.");
    expect(ctx.asks[0]).toEqual({
      kind: "confirm",
      title: "Remove the port forward “hook”?",
      message: "It stops now if it's running. Only this computer's copy goes — your other computers keep theirs.",
      items: ["port 9000 on Web → localhost:3000 on this computer"],
      confirmLabel: "Remove forward",
      danger: true,
      summary: "Claude wants to remove a port forward",
    });
    expect(ctx.removeForward).toHaveBeenCalledWith("f2");
  });

  it("two forwards with one name must be named by id", async () => {
    const ctx = fake({ forwards: () => [FORWARDS[0], { ...FORWARDS[1], label: "Web" }] });
    expect(await failure(ctx, "remove_port_forward", { forward: "web" })).toBe("2 forwards are called “web” — say which by id.");
  });
});
