// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { HostEditorDrawer, hostEditor, useHostEditor } from "./HostEditor";
import type { Host } from "./hostModel";
import { useHosts } from "./hostsStore";
import { ProposalHost } from "./ProposalHost";
import { askHostProposal, useProposals } from "./proposals";

const saved = { id: "h1", label: "Web", hostname: "web.example", port: 22, username: "me", authMethod: "agent", tags: [], env: [], syncLocal: false } as unknown as Host;

beforeEach(() => {
  useToasts.setState({ toasts: [] } as never);
  useHosts.setState({ hosts: [saved], focusedHostId: null });
  useHostEditor.setState({ open: false, proposal: null });
  useProposals.setState({ current: null, queue: [] });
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
});
