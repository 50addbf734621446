// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { useConfirm } from "../common/confirm";
import { HostEditorDrawer, hostEditor, useHostEditor } from "./HostEditor";
import type { Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { ProposalHost } from "./ProposalHost";
import { askHostProposal, useProposals } from "./proposals";
import { useAccount } from "../account/accountStore";
import { useHostSync } from "../sync/hostSyncStore";

const saved = { id: "h1", label: "Web", hostname: "web.example", port: 22, username: "me", authMethod: "agent", tags: [], env: [], syncLocal: false } as unknown as Host;

beforeEach(() => {
  useToasts.setState({ toasts: [] } as never);
  useHosts.setState({ hosts: [saved], focusedHostId: null });
  useHostEditor.setState({ open: false, proposal: null });
  useProposals.setState({ current: null, queue: [] });
  useAccount.setState({ booted: true, available: false, user: null });
  useHostSync.setState({ enabled: true });
});

function bridge() {
  return installFakeBridge({
    ssh_key_list: () => [],
    host_has_password: () => false,
    sftp_only: () => false,
    host_create: (a) => ({ ...saved, ...(a.input as object), id: "new" }),
    host_update: (a) => ({ ...saved, ...(a.patch as object) }),
    host_set_password: () => null,
  });
}

describe("host editor", () => {
  it("refuses a blank address, then saves a password exactly as typed but never blanks", async () => {
    const b = bridge();
    await act(async () => void render(<HostEditorDrawer />));
    await act(async () => hostEditor.openCreate());
    fireEvent.click(screen.getByTestId("host-save"));
    expect(screen.getByRole("alert").textContent).toBe("Enter a hostname or IP address.");
    fireEvent.change(screen.getByTestId("host-field-hostname"), { target: { value: "10.0.0.5" } });
    fireEvent.click(screen.getByTestId("host-auth-password"));
    fireEvent.change(screen.getByTestId("host-field-password"), { target: { value: "   " } });
    await act(async () => void fireEvent.click(screen.getByTestId("host-save")));
    expect(b.callsOf("host_create")[0].input).toMatchObject({ label: "10.0.0.5", hostname: "10.0.0.5", port: 22, authMethod: "password" });
    expect(b.callsOf("host_set_password")).toHaveLength(0);

    await act(async () => hostEditor.openEdit({ ...saved, authMethod: "password" }));
    fireEvent.change(screen.getByTestId("host-field-password"), { target: { value: " pw " } });
    await act(async () => void fireEvent.keyDown(screen.getByTestId("host-editor"), { key: "Enter", ctrlKey: true }));
    expect(b.callsOf("host_set_password")).toEqual([{ hostId: "h1", password: " pw " }]);
    expect(useHostEditor.getState().open).toBe(false);
  });

  it.each(["70000", "0", "1.5"])("refuses port %s with a sentence under it, and saves once it is fixed", async (port) => {
    const b = bridge();
    await act(async () => void render(<HostEditorDrawer />));
    await act(async () => hostEditor.openCreate());
    fireEvent.change(screen.getByTestId("host-field-hostname"), { target: { value: "10.0.0.5" } });
    fireEvent.change(screen.getByTestId("host-field-port"), { target: { value: port } });
    await act(async () => void fireEvent.keyDown(screen.getByTestId("host-editor"), { key: "Enter", ctrlKey: true }));
    expect(screen.getByRole("alert").textContent).toBe("Enter a port between 1 and 65535.");
    expect(screen.getByTestId("host-field-port").parentElement!.contains(screen.getByRole("alert"))).toBe(true);
    expect(document.activeElement).toBe(screen.getByTestId("host-field-port"));
    expect(b.callsOf("host_create")).toHaveLength(0);
    fireEvent.change(screen.getByTestId("host-field-port"), { target: { value: "2222" } });
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => void fireEvent.click(screen.getByTestId("host-save")));
    expect(b.callsOf("host_create")[0].input).toMatchObject({ hostname: "10.0.0.5", port: 2222 });
  });

  it("shows an agent's proposal marked, answers the saved host, or declined on Escape", async () => {
    const b = bridge();
    await act(async () => void render(<><HostEditorDrawer /><ProposalHost /></>));
    let answer = askHostProposal({
      kind: "editor", mode: "update", host: saved, draft: { port: 2222 }, changed: ["port"], droppedPassword: true,
      summary: "s", chatId: "c", rpcId: null, workspace: "Servers",
    });
    await waitFor(() => expect(screen.getByTestId("host-proposal-banner").textContent).toContain("Claude wants to change this host"));
    expect(screen.getByTestId("host-proposal-banner").textContent).toContain("Claude sent a password");
    expect((screen.getByTestId("host-field-port") as HTMLInputElement).value).toBe("2222");
    expect(screen.getByTestId("host-field-port").closest(".proposed")).toBeTruthy();
    await act(async () => void fireEvent.click(screen.getByTestId("host-save")));
    expect(await answer).toMatchObject({ ok: true, host: { id: "h1", port: 2222 } });
    expect(b.callsOf("host_update")[0]).toMatchObject({ id: "h1", patch: { port: 2222 } });

    answer = askHostProposal({ kind: "editor", mode: "add", host: null, draft: { hostname: "x.example" }, changed: ["hostname"], droppedPassword: false, summary: "s", chatId: "c", rpcId: null, workspace: "W" });
    await waitFor(() => expect(screen.getByTestId("host-editor")).toBeTruthy());
    fireEvent.keyDown(screen.getByTestId("host-editor"), { key: "Escape" });
    expect(await answer).toEqual({ ok: false, why: "declined" });
  });

  it("closes a timed-out proposal without saving, and shows the next ask afresh", async () => {
    const b = bridge();
    await act(async () => void render(<><HostEditorDrawer /><ProposalHost /></>));
    const ask = (hostname: string, timeout: number) =>
      askHostProposal({ kind: "editor", mode: "add", host: null, draft: { hostname }, changed: ["hostname"], droppedPassword: false, summary: "s", chatId: "c", rpcId: null, workspace: "W" }, timeout);
    const first = ask("first.example", 50);
    const second = ask("second.example", 60_000);
    await waitFor(() => expect((screen.getByTestId("host-field-hostname") as HTMLInputElement).value).toBe("first.example"));
    expect(await first).toEqual({ ok: false, why: "timeout" });
    await waitFor(() => expect((screen.getByTestId("host-field-hostname") as HTMLInputElement).value).toBe("second.example"));
    fireEvent.click(screen.getByTestId("host-cancel"));
    expect(await second).toEqual({ ok: false, why: "declined" });
    expect(b.callsOf("host_create")).toHaveLength(0);
    expect(useHostEditor.getState().open).toBe(false);
  });

  it("shows the sync row only where sync exists, with the note that fits, and saves the choice", async () => {
    const b = bridge();
    await act(async () => void render(<HostEditorDrawer />));
    await act(async () => hostEditor.openEdit(saved));
    expect(screen.queryByTestId("host-sync-row")).toBeNull();

    await act(async () => useAccount.setState({ available: true, user: { email: "ada@example.com", name: "Ada", method: "password", admin: false } }));
    const row = () => screen.getByTestId("host-sync-row").textContent;
    expect(row()).toContain("Sync to my other computers");
    expect(row()).toContain("Shows this host on your other computers signed in to this account");
    fireEvent.click(screen.getByTestId("host-field-sync"));
    expect(row()).toContain("Kept on this computer only — your other computers don't get it.");
    await act(async () => useHostSync.setState({ enabled: false }));
    expect(row()).toContain("Host sync is off on this computer (Settings → Account).");
    await act(async () => void fireEvent.click(screen.getByTestId("host-save")));
    expect(b.callsOf("host_update")[0]).toMatchObject({ id: "h1", patch: { syncLocal: true } });
  });

  it.each([
    ["with a fingerprint", "SHA256:abcdefghijklmnopqrstuvwxyz", "Your other computer signs in with laptop (SHA256:abcdefghijkl…) — pick that key here, or another one."],
    ["without one", null, "Your other computer signs in with laptop — pick that key here, or another one."],
  ])("names a key from another machine that isn't here, %s", async (_, fingerprint, line) => {
    bridge();
    const keyHost = { ...saved, authMethod: "key", identityFile: null, identityKey: { name: "laptop", fingerprint } } as unknown as Host;
    useHosts.setState({ hosts: [keyHost] });
    await act(async () => void render(<HostEditorDrawer />));
    await act(async () => hostEditor.openEdit(keyHost));
    expect(screen.getByTestId("host-key-missing").textContent).toBe(`Key not on this computer — pick a key. ${line}`);
    fireEvent.change(screen.getByTestId("host-field-identityFile"), { target: { value: "~/.ssh/id_ed25519" } });
    expect(screen.queryByTestId("host-key-missing")).toBeNull();
  });

  it("asks before Escape throws away what was typed, and closes an untouched form at once", async () => {
    bridge();
    await act(async () => void render(<HostEditorDrawer />));
    await act(async () => hostEditor.openCreate());
    fireEvent.keyDown(screen.getByTestId("host-editor"), { key: "Escape" });
    expect(useHostEditor.getState().open).toBe(false);
    expect(useConfirm.getState().current).toBeNull();

    await act(async () => hostEditor.openCreate());
    fireEvent.change(screen.getByTestId("host-field-hostname"), { target: { value: "build.example" } });
    fireEvent.click(screen.getByRole("radio", { name: "Windows" }));
    fireEvent.keyDown(screen.getByTestId("host-editor"), { key: "Escape" });
    const asked = useConfirm.getState().current!;
    expect(asked).toMatchObject({ title: "Discard this new host?", confirmLabel: "Discard", cancelLabel: "Keep editing", danger: true });
    await act(async () => useConfirm.getState().answer(asked.id, "cancel"));
    expect(useHostEditor.getState()).toMatchObject({ open: true, form: { hostname: "build.example", os: "windows" } });

    fireEvent.keyDown(screen.getByTestId("host-editor"), { key: "Escape" });
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    expect(useHostEditor.getState().open).toBe(false);
  });
});
