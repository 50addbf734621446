// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useConfirm } from "../common/confirm";
import type { Host } from "../state/hostModel";
import { useConnectionStatus } from "../state/terminalStores";
import type { SessionEntry } from "../state/workspaceState";
import { closedCopy, SshSessionScreen } from "./SshSession";

const host = { id: "h1", label: "Web", hostname: "web.example", port: 2222, username: "me", authMethod: "key", identityFile: "/home/me/.ssh/id_web" } as unknown as Host;
const session = { id: "s1", workspaceId: "w", createdAt: 0, kind: "ssh", hostId: "h1" } as SessionEntry;

beforeEach(() => useConnectionStatus.setState({ status: {}, reconnectNonce: {} }));

describe("ssh session screens", () => {
  it("words a refused key by its file name", () => {
    expect(closedCopy("auth", host, "Web").text).toBe("Web didn't accept id_web for me. Check its public key is in ~/.ssh/authorized_keys on the server.");
    expect(closedCopy("refused", { ...host, port: 0 } as Host, "Web").text).toContain("on port 22");
  });

  it("says a new host key was turned down, and offers to try again rather than to forget a key", async () => {
    useConnectionStatus.getState().setClosed("s1", "ED25519 key fingerprint is SHA256:abc.\r\nAre you sure you want to continue connecting (yes/no/[fingerprint])? no\r\nHost key verification failed.\r\n");
    await act(async () => void render(<SshSessionScreen session={session} host={host} />));
    expect(screen.getByTestId("ssh-closed").getAttribute("data-close-class")).toBe("hostkey-unknown");
    expect(screen.getByText("Host key not accepted")).toBeTruthy();
    expect(screen.queryByText("Trust new key…")).toBeNull();
    fireEvent.click(screen.getByTestId("ssh-reconnect"));
    expect(useConnectionStatus.getState().reconnectNonce.s1).toBe(1);
  });

  it("connects, then cancels with Escape", async () => {
    const bridge = installFakeBridge({ pty_kill: () => null });
    useConnectionStatus.getState().setConnecting("s1");
    await act(async () => void render(<SshSessionScreen session={session} host={host} />));
    expect(screen.getByTestId("ssh-connecting").textContent).toContain("Connecting to Web");
    expect(screen.getByTestId("ssh-connecting").textContent).toContain("me@web.example:2222");
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(bridge.callsOf("pty_kill")).toEqual([{ id: "s1" }]);
  });

  it("forgets a changed host key only after the user trusts it, then reconnects", async () => {
    const bridge = installFakeBridge({ ssh_forget_host_key: () => null });
    useConnectionStatus.getState().setClosed("s1", "WARNING: REMOTE HOST IDENTIFICATION HAS CHANGED!\r\nHost key verification failed.\r\n");
    await act(async () => void render(<SshSessionScreen session={session} host={host} />));
    expect(screen.getByTestId("ssh-closed").getAttribute("data-close-class")).toBe("hostkey-changed");
    expect(screen.getByText('ssh-keygen -R "[web.example]:2222"')).toBeTruthy();
    fireEvent.click(screen.getByText("Trust new key…"));
    await waitFor(() => expect(useConfirm.getState().current?.title).toBe("Trust web.example's new key?"));
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    await waitFor(() => expect(bridge.callsOf("ssh_forget_host_key")).toEqual([{ hostId: "h1" }]));
    expect(useConnectionStatus.getState().reconnectNonce.s1).toBe(1);
    expect(screen.getByTestId("ssh-connecting")).toBeTruthy();
  });
});
