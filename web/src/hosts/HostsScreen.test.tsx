// @vitest-environment jsdom
import { act, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useForwards } from "./forwardsStore";
import type { Host } from "./hostModel";
import { useHosts } from "./hostsStore";
import { HostsScreen } from "./HostsScreen";

const host = (id: string, label: string, group: string | null = null): Host =>
  ({ id, label, hostname: `${id}.example`, port: 22, username: "", group, tags: [], authMethod: "password", mergedIds: [] }) as unknown as Host;

beforeEach(() => {
  localStorage.clear();
  installFakeBridge({ host_list: () => useHosts.getState().hosts, host_has_password: () => true });
  useForwards.setState({ forwards: [], errors: {}, newFor: null });
});

describe("hosts screen", () => {
  it("shows the selected host with its saved password and its group sections", async () => {
    useHosts.setState({ hosts: [host("a", "Alpha", "Work"), host("b", "Beta")], focusedHostId: "b" });
    await act(async () => void render(<HostsScreen pane="hosts" onSwitch={() => undefined} />));
    expect(screen.getAllByTestId("host-row").map((r) => r.getAttribute("data-host-id"))).toEqual(["a", "b"]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Beta");
    expect(screen.getByTestId("host-auth-note").textContent).toBe("Stored in the keyring");
    expect(screen.getByRole("button", { name: /Work/ })).toBeTruthy();
  });
});
