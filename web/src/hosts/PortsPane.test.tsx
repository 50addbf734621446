// @vitest-environment jsdom
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { windowShortcuts } from "../test/windowShortcuts";
import { useConfirm } from "../common/confirm";
import { useToasts } from "../common/toasts";
import { useForwards } from "../state/forwardsStore";
import type { Forward, Host } from "../state/hostModel";
import { PortsPane } from "./PortsPane";

const hosts = [{ id: "h1", label: "Web", hostname: "web", username: "me", syncLocal: true, mergedIds: [] } as unknown as Host];
const rule = (id: string, status: Forward["status"]): Forward => ({ id, hostId: "h1", workspaceId: null, kind: "local", spec: { localPort: 8080, remoteHost: "db", remotePort: 5432 }, label: null, status });

beforeEach(() => {
  localStorage.clear();
  useToasts.setState({ toasts: [] } as never);
});

describe("ports pane", () => {
  it("creates and starts a rule from a tile with the defaults", async () => {
    useForwards.setState({ forwards: [], errors: {}, newFor: null });
    const bridge = installFakeBridge({ forward_rule_put: () => null, forward_start: () => null });
    await act(async () => void render(<PortsPane hosts={hosts} onSwitch={() => undefined} />));
    fireEvent.click(screen.getByTestId("forward-tile-remote"));
    fireEvent.change(screen.getByPlaceholderText("* (all interfaces)"), { target: { value: "" } });
    await act(async () => void fireEvent.click(screen.getByTestId("forward-save")));
    expect(bridge.callsOf("forward_start")[0]).toMatchObject({ hostId: "h1", kind: "remote", spec: { localPort: 8080, remotePort: 80, remoteHost: "*", localHost: "localhost" } });
    await waitFor(() => expect(useForwards.getState().forwards[0].status).toBe("active"));
  });

  it("restarts an edited active rule, and deletes a local host's rule on this machine only", async () => {
    useForwards.setState({ forwards: [rule("r1", "active")], errors: {}, newFor: null });
    const bridge = installFakeBridge({ forward_rule_put: () => null, forward_start: () => null, forward_stop: () => null, forward_rule_remove: () => null });
    await act(async () => void render(<PortsPane hosts={hosts} onSwitch={() => undefined} />));
    fireEvent.click(screen.getByText("Edit"));
    fireEvent.change(screen.getByTestId("forward-field-remotePort"), { target: { value: "5433" } });
    await act(async () => void fireEvent.click(screen.getByTestId("forward-save")));
    await waitFor(() => expect(bridge.callsOf("forward_start")).toHaveLength(1));
    expect(bridge.callsOf("forward_stop")).toHaveLength(1);
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ title: "Rule updated", body: "Restarting the tunnel…" });

    fireEvent.click(screen.getByTestId("forward-delete"));
    await waitFor(() => expect(useConfirm.getState().current).toMatchObject({ title: "Delete “localhost:8080 → db:5433”?", message: "The tunnel stops now." }));
    await act(async () => useConfirm.getState().answer(useConfirm.getState().current!.id, "confirm"));
    expect(bridge.callsOf("forward_rule_remove")).toEqual([{ id: "r1", everywhere: false }]);
    expect(useForwards.getState().forwards).toEqual([]);
  });
  it("shows ssh's reason for a rule that failed in its row and in its editor", async () => {
    const refused = "me@web: Permission denied (publickey,password).";
    useForwards.setState({ forwards: [rule("r1", "error")], errors: { r1: refused }, newFor: null });
    installFakeBridge({});
    await act(async () => void render(<PortsPane hosts={hosts} onSwitch={() => undefined} />));
    expect(screen.getByTestId("forward-row-error").textContent).toBe(refused);
    expect(screen.getByTestId("forward-row").textContent).toContain("Failed");
    expect(screen.getByText("1 forward · 1 failed")).toBeTruthy();
    fireEvent.click(screen.getByText("Edit"));
    expect(screen.getByTestId("forward-editor-error").textContent).toBe(`Failed: ${refused}`);
  });

  it("Ctrl+N opens a new rule, ahead of the window's new workspace", async () => {
    useForwards.setState({ forwards: [], errors: {}, newFor: null });
    installFakeBridge({});
    const shell = windowShortcuts();
    try {
      await act(async () => void render(<PortsPane hosts={hosts} onSwitch={() => undefined} />));
      fireEvent.keyDown(document.body, { key: "n", ctrlKey: true });
      expect(screen.getByTestId("forward-save")).toBeTruthy();
      expect(shell.took).toEqual([]);
    } finally {
      shell.stop();
    }
  });
});
