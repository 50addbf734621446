// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { checkHost, isFresh, statusWord, useHostChecks, uptimeText, homePreview, previewSize } from "./hostChecks";
import { startHosts } from "./startHosts";
import { useConnectionStatus } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { addressError, emptyForm, formOf, inputOfForm } from "./hostForm";
import type { Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { answerHostProposal, askHostProposal, cancelHostProposals, pendingHostProposals, registerProposalWait, useProposals } from "./proposals";
import { ruleOfFields, type RuleFields } from "./PortsPane";

beforeEach(() => {
  localStorage.clear();
  useHostChecks.setState({ probes: {}, files: {}, sftpOnly: {}, passwords: {}, staleness: 0 });
  useHosts.setState({ hosts: [], focusedHostId: null, recents: {}, activeSessionId: null });
  useToasts.setState({ toasts: [] } as never);
});
afterEach(() => vi.useRealTimers());

describe("host editor form", () => {
  it("saves an address alone with the address as label, port 22 and the agent", () => {
    const input = inputOfForm({ ...emptyForm(), hostname: " db.example " });
    expect(input).toMatchObject({ label: "db.example", hostname: "db.example", port: 22, authMethod: "agent", identityFile: null, group: null });
  });

  it.each(["0", "abc", ""])("a port field of %j saves port 22", (port) => expect(inputOfForm({ ...emptyForm(), hostname: "h", port }).port).toBe(22));

  it("cleans tags and environment rows and drops key files away from key sign-in", () => {
    const input = inputOfForm({
      ...emptyForm(),
      hostname: "h",
      tags: "web, prod,web, ,",
      env: [{ key: " A ", value: "1 " }, { key: " ", value: "x" }, { key: "B", value: "" }],
      identityFile: "~/.ssh/id",
      certificateFile: "~/.ssh/id-cert.pub",
      authMethod: "password",
    });
    expect(input.tags).toEqual(["web", "prod"]);
    expect(input.env).toEqual(["A=1 ", "B="]);
    expect(input.identityFile).toBeNull();
    expect(input.certificateFile).toBeNull();
  });

  it("reads a saved host back into the form and checks the address", () => {
    const f = formOf({ label: "a", hostname: "h", port: 2222, env: ["K=v=w", "BARE"], tags: ["x", "y"], authMethod: "" } as unknown as Host);
    expect(f.env).toEqual([{ key: "K", value: "v=w" }, { key: "BARE", value: "" }]);
    expect(f.tags).toBe("x, y");
    expect(f.authMethod).toBe("agent");
    expect(f.keepAlive).toBe(true);
    expect(addressError("  ")).toBe("Enter a hostname or IP address.");
    expect(addressError("a b")).toBe("An address can't contain spaces.");
  });
});

describe("host checks", () => {
  it("probes and lists once within their fresh time, however often asked", async () => {
    const bridge = installFakeBridge({
      sftp_only: () => false,
      ssh_probe: () => ({ latencyMs: 3, system: "Debian", uptimeSecs: 200000, load: [0.5, 0.25], error: null }),
      sftp_list: () => [{ name: "a", isDir: false, size: 1, modified: 1, kind: "file", linkDir: false }],
    });
    await Promise.all([checkHost("h1"), checkHost("h1")]);
    await checkHost("h1");
    expect(bridge.callsOf("ssh_probe")).toHaveLength(1);
    expect(bridge.callsOf("sftp_list")).toEqual([{ hostId: "h1", path: "" }]);
    expect(statusWord(null, useHostChecks.getState().probes.h1.result)).toEqual({ word: "Reachable", dot: "ok" });
  });

  it("keeps a failed probe as its error and words it", async () => {
    installFakeBridge({ sftp_only: () => false, ssh_probe: () => { throw "ssh failed: boom"; }, sftp_list: () => { throw "no"; } });
    await checkHost("h2");
    const s = useHostChecks.getState();
    expect(s.probes.h2.result.error).toBe("ssh failed: boom");
    expect(s.files.h2).toMatchObject({ entries: null, error: "no" });
    const word = (error: string) => statusWord(null, { latencyMs: null, system: null, uptimeSecs: null, load: null, error }).word;
    expect(word("Needs a password — open a shell to sign in")).toBe("Needs sign-in");
    expect(word("ssh: connect to host x port 22: Connection refused")).toBe("Refused");
    expect(word("ssh: Could not resolve hostname x")).toBe("Not found");
    expect(word("Unreachable")).toBe("Unreachable");
    const unaccepted = "This host's key isn't confirmed yet, so Caldrow doesn't sign in to it with a password — open a shell on the host and accept the key there once you've checked its fingerprint.";
    expect(statusWord(null, { latencyMs: null, system: null, uptimeSecs: null, load: null, error: unaccepted })).toEqual({ word: "Key not confirmed", dot: "pending" });
    // ssh's last word on a key that differs from the one trusted: not a key to accept.
    expect(statusWord(null, { latencyMs: null, system: null, uptimeSecs: null, load: null, error: "Host key verification failed." })).toEqual({ word: "Host key changed", dot: "failed" });
    expect(statusWord("connecting", null).word).toBe("Connecting…");
    expect(statusWord(null, null).word).toBe("Checking…");
  });

  it("checks again once a key is accepted, a known-hosts change or a shell's sign-in, showing the old answer meanwhile", async () => {
    const unaccepted = "This host's key isn't confirmed yet, so Caldrow doesn't sign in to it with a password — open a shell on the host and accept the key there once you've checked its fingerprint.";
    let accepted = false;
    const probe = () => ({ latencyMs: 3, system: "Debian", uptimeSecs: 9, load: [0, 0], error: accepted ? null : unaccepted });
    const bridge = installFakeBridge({
      sftp_only: () => false,
      ssh_probe: probe,
      sftp_list: () => {
        if (!accepted) throw unaccepted;
        return [];
      },
      host_list: () => [],
      host_groups_load: () => [],
      forward_rules_load: () => [],
      forward_list: () => [],
      host_sync_status: () => null,
    });
    const stop = startHosts(() => null);
    await checkHost("h1");
    await checkHost("h2");
    const staleness = useHostChecks.getState().staleness;
    accepted = true;
    bridge.emit("known-hosts-changed", null);
    const s = useHostChecks.getState();
    expect(s.staleness).toBe(staleness + 1);
    expect(s.probes.h1.result.error).toBe(unaccepted);
    expect(isFresh("h1")).toEqual({ probe: false, files: false });
    await checkHost("h1");
    expect(useHostChecks.getState().probes.h1.result.error).toBeNull();
    expect(useHostChecks.getState().files.h1.entries).toEqual([]);

    // A shell of h2 signs in: only h2 goes stale, once per sign-in.
    await checkHost("h2");
    useWorkspaceState.setState({ sessions: [{ id: "s1", kind: "ssh", hostId: "h2" }] } as never);
    const conn = useConnectionStatus.getState();
    conn.setConnecting("s1");
    conn.markConnected("s1");
    expect(isFresh("h2").probe).toBe(true);
    conn.markLoggedIn("s1");
    conn.markLoggedIn("s1");
    expect(isFresh("h2").probe).toBe(false);
    expect(isFresh("h1").probe).toBe(true);
    expect(useHostChecks.getState().staleness).toBe(staleness + 2);
    stop();
  });

  it("words figures and previews the home folder", () => {
    expect([uptimeText(3 * 86400), uptimeText(7200), uptimeText(5)]).toEqual(["3 days", "2 h", "1 min"]);
    expect([previewSize(0), previewSize(1000), previewSize(1536)]).toEqual(["—", "1000 B", "1.5 KB"]);
    const e = (name: string, isDir = false) => ({ name, isDir, size: 0, modified: null, kind: isDir ? "dir" : "file", linkDir: false });
    expect(homePreview([e("b"), e(".ssh", true), e(".bashrc"), e("src", true), e(".cache")]).map((x) => x.name)).toEqual(["src", ".bashrc", "b"]);
  });
});

describe("ssh config import", () => {
  it("adds only entries not saved yet, in the SSH config group, focusing the first", async () => {
    let n = 0;
    const bridge = installFakeBridge({
      ssh_config_import: () => [
        { label: "web", hostname: "web.example", port: 22, username: "me" },
        { label: "db", hostname: "db.example", identityFile: "~/.ssh/db" },
      ],
      host_create: (a) => ({ ...(a.input as object), id: `new${++n}` }),
    });
    useHosts.setState({ hosts: [{ id: "h", label: "w", hostname: "web.example", port: 22, username: "me", jumpHost: null } as unknown as Host] });
    const r = await useHosts.getState().importSshConfig();
    expect(r.found).toBe(2);
    expect(r.added.map((h) => h.id)).toEqual(["new1"]);
    expect(bridge.callsOf("host_create")[0].input).toMatchObject({ label: "db", authMethod: "key", group: "SSH config", port: 22 });
    expect(useHosts.getState().focusedHostId).toBe("new1");
  });
});

describe("agent host proposals", () => {
  const confirmAsk = (chatId: string, rpcId: string | null = null) =>
    ({ kind: "confirm", title: "t", message: "m", confirmLabel: "Go", summary: "s", chatId, rpcId, workspace: "W" }) as const;

  it("shows asks one at a time in arrival order and answers each once", async () => {
    const a = askHostProposal(confirmAsk("c1"));
    const b = askHostProposal(confirmAsk("c2"));
    const first = useProposals.getState().current!;
    expect(useProposals.getState().queue).toHaveLength(1);
    answerHostProposal(first.id, { ok: true });
    answerHostProposal(first.id, { ok: false, why: "declined" });
    expect(await a).toEqual({ ok: true });
    expect(useProposals.getState().current?.chatId).toBe("c2");
    cancelHostProposals("c2");
    expect(await b).toEqual({ ok: false, why: "cancelled" });
    expect(useProposals.getState().current).toBeNull();
  });

  it("times out, and cancels only the stopped chat's asks and waits", async () => {
    vi.useFakeTimers();
    const late = askHostProposal(confirmAsk("c3"), 1000);
    const other = askHostProposal(confirmAsk("c4", "r1"));
    const cancelled = vi.fn();
    registerProposalWait("c4", "r1", cancelled);
    registerProposalWait("c4", "r2", () => { throw new Error("wrong request cancelled"); });
    vi.advanceTimersByTime(1001);
    expect(await late).toEqual({ ok: false, why: "timeout" });
    expect(pendingHostProposals("c4")).toBe(1);
    cancelHostProposals("c4", "r1");
    expect(await other).toEqual({ ok: false, why: "cancelled" });
    expect(cancelled).toHaveBeenCalledOnce();
  });
});

describe("forward rule form", () => {
  const f = (over: Partial<RuleFields>): RuleFields => ({ kind: "local", hostId: "h", localPort: "8080", localHost: "", remoteHost: "", remotePort: "80", label: "", ...over });
  it("fills defaults and refuses bad ports", () => {
    expect(ruleOfFields(f({ kind: "remote" }))).toEqual({ spec: { localPort: 8080, remotePort: 80, remoteHost: "*", localHost: "localhost" }, label: null });
    expect(ruleOfFields(f({}))).toEqual({ spec: { localPort: 8080, remotePort: 80, remoteHost: "localhost" }, label: null });
    expect(ruleOfFields(f({ kind: "dynamic", label: " socks " }))).toEqual({ spec: { localPort: 8080 }, label: "socks" });
    for (const localPort of ["0", "65536", "80.5"]) expect(ruleOfFields(f({ localPort }))).toEqual({ error: ["Invalid local port", "Enter a port between 1 and 65535."] });
    expect(ruleOfFields(f({ hostId: "" }))).toMatchObject({ error: ["Pick a host", expect.any(String)] });
  });
});
