// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { windowShortcuts } from "../test/windowShortcuts";
import { useConfirm } from "../common/confirm";
import type { Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { KeychainPane } from "./KeychainPane";
import type { SshKey } from "./sshModel";

const key = (over: Partial<SshKey>): SshKey => ({ id: "id_ed25519", label: "id_ed25519", keyType: "ssh-ed25519", fingerprint: "SHA256:abc", publicKey: "ssh-ed25519 AAAA me", path: "/home/me/.ssh/id_ed25519", managed: false, ...over });

beforeEach(() => {
  useHosts.setState({
    hosts: [
      { id: "h1", label: "Web", hostname: "web", username: "me", authMethod: "key", identityFile: "~/.ssh/id_ed25519" } as unknown as Host,
      { id: "h2", label: "Db", hostname: "db", username: "", authMethod: "password", identityFile: null } as unknown as Host,
    ],
  });
});

describe("keyring pane", () => {
  it("lists keys with the hosts that use them, deletes only managed keys, and shows password hosts", async () => {
    const bridge = installFakeBridge({
      ssh_key_list: () => [key({}), key({ id: "0123456789ab", label: "0123456789ab", managed: true, path: "/data/keys/0123456789ab" })],
      host_has_password: () => true,
      ssh_key_delete: () => null,
    });
    await act(async () => void render(<KeychainPane />));
    await waitFor(() => expect(screen.getAllByTestId("key-row")).toHaveLength(2));
    const [home, managed] = screen.getAllByTestId("key-row");
    expect(home.textContent).toContain("Used by");
    expect(home.textContent).toContain("Web");
    expect(home.querySelector("[data-testid=key-delete]")).toBeNull();
    expect(managed.textContent).toContain("Not used by a host yet");
    expect(screen.getByText(/2 SSH keys · 1 made by Caldrow · 1 host with a password/)).toBeTruthy();
    await waitFor(() => expect(screen.getByTestId("password-row").textContent).toContain("Stored"));

    fireEvent.click(managed.querySelector("[data-testid=key-delete]")!);
    await waitFor(() => expect(useConfirm.getState().current?.title).toBe('Delete the SSH key "0123456789ab"?'));
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    await waitFor(() => expect(bridge.callsOf("ssh_key_delete")).toEqual([{ id: "0123456789ab" }]));
  });

  it("generates a key named after its type when no name is typed, then offers it to a host", async () => {
    const made = key({ id: "abcdefabcdef", label: "key-ed25519", managed: true, path: "/data/keys/abcdefabcdef" });
    const bridge = installFakeBridge({ ssh_key_list: () => [], host_has_password: () => false, ssh_keygen: () => made, host_update: (a) => ({ id: a.id, ...(a.patch as object) }) });
    await act(async () => void render(<KeychainPane />));
    fireEvent.click(screen.getByTestId("key-new"));
    await act(async () => void fireEvent.click(screen.getByTestId("key-generate")));
    expect(bridge.callsOf("ssh_keygen")).toEqual([{ input: { label: "key-ed25519", keyType: "ed25519", comment: null } }]);
    expect((screen.getByTestId("key-public") as HTMLTextAreaElement).value).toBe(made.publicKey);
    await act(async () => void fireEvent.click(screen.getByText("Use key")));
    expect(bridge.callsOf("host_update")[0]).toEqual({ id: "h1", patch: { authMethod: "key", identityFile: "/data/keys/abcdefabcdef" } });
    expect(screen.getByText("Using it")).toBeTruthy();
  });

  it("Ctrl+N opens the new key drawer, ahead of the window's new workspace", async () => {
    installFakeBridge({ ssh_key_list: () => [], host_has_password: () => false });
    const shell = windowShortcuts();
    try {
      await act(async () => void render(<KeychainPane />));
      fireEvent.keyDown(document.body, { key: "n", ctrlKey: true });
      expect(screen.getByTestId("key-generate")).toBeTruthy();
      expect(shell.took).toEqual([]);
    } finally {
      shell.stop();
    }
  });
});
