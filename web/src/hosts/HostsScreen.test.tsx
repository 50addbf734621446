// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useConfirm } from "../common/confirm";
import { useForwards } from "../state/forwardsStore";
import { staleChecks, useHostChecks } from "./hostChecks";
import { HostEditorDrawer, hostEditor, useHostEditor } from "./HostEditor";
import type { Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { HostsScreen } from "./HostsScreen";
import { useWorkspaceState } from "../state/workspaceState";
import { useConnectionStatus } from "../state/terminalStores";

const host = (id: string, label: string, group: string | null = null): Host =>
  ({ id, label, hostname: `${id}.example`, port: 22, username: "", group, tags: [], authMethod: "password", mergedIds: [], syncLocal: true }) as unknown as Host;

const probe = { latencyMs: 12, system: "Debian GNU/Linux 12", uptimeSecs: 400000, load: [0.1, 0.2], error: null };

beforeEach(() => {
  localStorage.clear();
  useHostChecks.setState({ probes: {}, files: {}, sftpOnly: {}, passwords: {}, staleness: 0 });
  useForwards.setState({ forwards: [], errors: {}, newFor: null });
  useHostEditor.setState({ open: false });
});

describe("hosts screen", () => {
  it("shows the selected host with its probe, its home folder and its saved password", async () => {
    installFakeBridge({
      host_list: () => useHosts.getState().hosts,
      host_has_password: () => true,
      sftp_only: () => false,
      ssh_key_list: () => [],
      ssh_probe: () => probe,
      sftp_list: () => [{ name: "notes.txt", isDir: false, size: 2048, modified: 1, kind: "file", linkDir: false }],
    });
    useHosts.setState({ hosts: [host("a", "Alpha", "Work"), host("b", "Beta")], focusedHostId: "b", activeSessionId: null });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    expect(screen.getAllByTestId("host-row").map((r) => r.getAttribute("data-host-id"))).toEqual(["a", "b"]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toContain("Beta");
    await waitFor(() => expect(screen.getByTestId("host-status-word").textContent).toBe("Reachable"));
    expect(screen.getByTestId("host-figures").textContent).toContain("Debian GNU/Linux 12");
    expect(screen.getByTestId("host-files").textContent).toContain("notes.txt2.0 KB");
    expect(screen.getByTestId("host-auth-note").textContent).toBe("Stored in the keyring");
  });

  it.each([
    ["with no shell open, to open one", null, true],
    ["with a shell connected, not to open another", "connected" as const, false],
  ])("a host that needs a sign-in advises, %s", async (_what, phase, asksForShell) => {
    installFakeBridge({
      host_list: () => useHosts.getState().hosts,
      host_has_password: () => false,
      sftp_only: () => false,
      ssh_key_list: () => [],
      ssh_probe: () => ({ ...probe, error: "Needs a password — open a shell to sign in" }),
      sftp_list: () => Promise.reject("needs interactive auth: open an interactive session to this host first"),
    });
    useWorkspaceState.setState({ sessions: phase ? [{ id: "ssh1", workspaceId: null, createdAt: 1, kind: "ssh", hostId: "b" } as never] : [] });
    useConnectionStatus.setState({ status: phase ? { ssh1: { phase, detail: "" } } : {} });
    useHosts.setState({ hosts: [host("b", "Beta")], focusedHostId: "b", activeSessionId: null });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    await waitFor(() => expect(document.querySelector(".check-note")!.textContent).toMatch(/^This host asks for a password/));
    await waitFor(() => expect(screen.getByTestId("host-files").textContent).toMatch(/browse files here/));
    expect(/Open a shell to sign in/.test(document.querySelector(".check-note")!.textContent!)).toBe(asksForShell);
    expect(/Open a shell to sign in/.test(screen.getByTestId("host-files").textContent!)).toBe(asksForShell);
  });

  it("checks again by itself once a key is accepted, and offers to forget a changed one", async () => {
    const unaccepted = "This host's key isn't confirmed yet, so Caldrow doesn't sign in to it with a password — open a shell on the host and accept the key there once you've checked its fingerprint.";
    let error: string | null = unaccepted;
    const bridge = installFakeBridge({
      host_list: () => useHosts.getState().hosts,
      host_has_password: () => true,
      sftp_only: () => false,
      ssh_key_list: () => [],
      ssh_probe: () => ({ ...probe, error }),
      sftp_list: () => (error ? Promise.reject(error) : []),
      ssh_forget_host_key: () => null,
    });
    useWorkspaceState.setState({ sessions: [] });
    useConnectionStatus.setState({ status: {} });
    useHosts.setState({ hosts: [host("b", "Beta")], focusedHostId: "b", activeSessionId: null });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    await waitFor(() => expect(screen.getByTestId("host-status-word").textContent).toBe("Key not confirmed"));
    expect(screen.getByTestId("host-files").textContent).toContain("once you've accepted the host's key in a shell");
    // Accepted in a shell: known_hosts changed, and the page heard of it.
    error = null;
    await act(async () => staleChecks());
    await waitFor(() => expect(screen.getByTestId("host-status-word").textContent).toBe("Reachable"));
    expect(screen.getByTestId("host-files").textContent).toBe("Files ~Open browserThe folder is empty.");

    error = "Host key verification failed.";
    await act(async () => staleChecks());
    await waitFor(() => expect(screen.getByTestId("host-status-word").textContent).toBe("Host key changed"));
    const alert = screen.getByTestId("host-key-changed");
    expect(alert.textContent).toContain("Beta presented a different key from the one you trusted before.");
    expect(alert.textContent).toContain("ssh-keygen -R b.example");
    expect(screen.queryByTestId("host-probe-alert")).toBeNull();
    fireEvent.click(screen.getByText("Trust new key…"));
    await waitFor(() => expect(useConfirm.getState().current?.title).toBe("Trust b.example's new key?"));
    error = unaccepted;
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    expect(bridge.callsOf("ssh_forget_host_key")).toEqual([{ hostId: "b" }]);
    await waitFor(() => expect(screen.getByTestId("host-status-word").textContent).toBe("Key not confirmed"));
  });

  it("reaches no host whose target changed elsewhere and says it needs confirming", async () => {
    const bridge = installFakeBridge({
      host_list: () => useHosts.getState().hosts,
      host_has_password: () => true,
      sftp_only: () => false,
      ssh_key_list: () => [],
      ssh_probe: () => probe,
      sftp_list: () => [],
    });
    useHosts.setState({ hosts: [{ ...host("a", "Alpha"), targetUnconfirmed: true }], focusedHostId: "a", activeSessionId: null });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    await act(async () => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByTestId("host-status-word").textContent).toBe("Needs confirmation");
    expect(screen.getByTestId("host-files").textContent).toContain("once you confirm where it connects");
    expect(screen.getByText(/^Not checked: where it connects was changed on another computer/)).toBeTruthy();
    expect(screen.queryByTestId("host-refresh")).toBeNull();
    expect(bridge.callsOf("ssh_probe")).toEqual([]);
    expect(bridge.callsOf("sftp_list")).toEqual([]);
  });

  it("adds the filter's address as a new host when nothing matches", async () => {
    installFakeBridge({ host_list: () => useHosts.getState().hosts });
    useHosts.setState({ hosts: [host("a", "Alpha")], focusedHostId: null, activeSessionId: null });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    const filter = screen.getByTestId("host-filter");
    fireEvent.change(filter, { target: { value: "root@10.0.0.9" } });
    fireEvent.keyDown(filter, { key: "Enter" });
    expect(useHostEditor.getState()).toMatchObject({ open: true, hostId: null });
    expect(useHostEditor.getState().form).toMatchObject({ username: "root", hostname: "10.0.0.9" });
  });

  it("gives the keyboard to a host just added, not back to the button that opened the editor", async () => {
    installFakeBridge({
      host_list: () => useHosts.getState().hosts,
      host_create: (a) => ({ ...host("new", "New"), ...(a.input as object), id: "new" }),
      host_has_password: () => false,
      sftp_only: () => false,
      ssh_key_list: () => [],
      ssh_probe: () => probe,
      sftp_list: () => [],
    });
    useHosts.setState({ hosts: [host("a", "Alpha")], focusedHostId: "a", activeSessionId: null });
    await act(async () =>
      void render(
        <>
          <HostsScreen pane="hosts" onSwitch={() => undefined} />
          <HostEditorDrawer />
        </>,
      ),
    );
    // The menu of "+ Add hosts" opens the editor with the focus still on that button.
    screen.getByTestId("host-add").focus();
    await act(async () => hostEditor.openCreate());
    fireEvent.change(screen.getByTestId("host-field-hostname"), { target: { value: "10.0.0.7" } });
    await act(async () => void fireEvent.click(screen.getByTestId("host-save")));
    await waitFor(() => expect(screen.queryByTestId("host-editor")).toBeNull());
    await act(() => new Promise((done) => requestAnimationFrame(() => done(undefined))));
    expect(document.activeElement?.getAttribute("data-host-id")).toBe("new");
  });

  it("picks hosts with Ctrl-click and deletes them after one confirmation", async () => {
    const bridge = installFakeBridge({ host_list: () => useHosts.getState().hosts, host_delete: () => null, host_clear_password: () => null, forward_rules_load: () => [] });
    useHosts.setState({ hosts: [host("a", "Alpha"), host("b", "Beta"), host("c", "Gamma")], focusedHostId: "a", activeSessionId: null });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    const rows = screen.getAllByTestId("host-row");
    fireEvent.click(rows[0], { ctrlKey: true });
    fireEvent.click(rows[2]);
    expect(screen.getByTestId("bulk-bar").textContent).toContain("2 of 3");
    fireEvent.click(screen.getByTestId("bulk-delete"));
    await waitFor(() => expect(useConfirm.getState().current?.title).toBe("Delete 2 hosts?"));
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    await waitFor(() => expect(bridge.callsOf("host_delete").map((c) => c.id)).toEqual(["a", "c"]));
    expect(bridge.callsOf("host_delete").every((c) => c.everywhere === false)).toBe(true);
  });
});

describe("bulk move", () => {
  it("moves the picked hosts whose group differs into a new group", async () => {
    const bridge = installFakeBridge({ host_list: () => useHosts.getState().hosts, host_update: (a) => ({ ...useHosts.getState().hosts.find((h) => h.id === a.id), ...(a.patch as object) }) });
    useHosts.setState({ hosts: [host("a", "Alpha", "Lab"), host("b", "Beta")], focusedHostId: "a", activeSessionId: null });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    const rows = screen.getAllByTestId("host-row");
    fireEvent.click(rows[0], { ctrlKey: true });
    fireEvent.click(rows[1]);
    fireEvent.click(screen.getByTestId("bulk-move"));
    const field = screen.getByTestId("bulk-new-group");
    fireEvent.change(field, { target: { value: "  Lab  " } });
    await act(async () => void fireEvent.keyDown(field, { key: "Enter" }));
    await waitFor(() => expect(bridge.callsOf("host_update")).toEqual([{ id: "b", patch: { group: "Lab" } }]));
  });
});
