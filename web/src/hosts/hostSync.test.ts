// @vitest-environment jsdom
import { waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useAccount } from "../account/accountStore";
import { useConfirm, type ConfirmAnswer } from "../common/confirm";
import { useToasts } from "../common/toasts";
import type { MenuItem } from "../common/menuModel";
import { useHostSync } from "../sync/hostSyncStore";
import { resetSyncRuns } from "../state/syncRuns";
import { deleteHostFlow, hostMenu } from "./hostActions";
import type { Host } from "../state/hostModel";
import { hostSyncs } from "./hostSync";
import { useHosts } from "../state/hostsStore";

const host = { id: "h1", label: "Web", hostname: "web.example", port: 22, username: "", tags: [], env: [], mergedIds: [], syncLocal: false } as unknown as Host;
const ADA = { email: "ada@example.com", name: "Ada", method: "password", admin: false };

function account(kind: "signed-in" | "signed-out" | "no-service") {
  useAccount.setState({ booted: true, available: kind !== "no-service", user: kind === "signed-in" ? ADA : null });
}

beforeEach(() => {
  resetSyncRuns();
  account("signed-in");
  useHostSync.setState({ enabled: true, loaded: false, busy: false });
  useHosts.setState({ hosts: [host], focusedHostId: null, recents: {} });
  useToasts.setState({ toasts: [] } as never);
  useConfirm.setState({ current: null, queue: [] });
});

describe("whether a host syncs", () => {
  it.each([
    ["signed in, host sync on, shared host", "signed-in", true, false, true],
    ["signed in, host sync on, local host", "signed-in", true, true, false],
    ["signed in, host sync off", "signed-in", false, false, false],
    ["signed out", "signed-out", true, false, false],
    ["no account service", "no-service", true, false, false],
  ] as const)("%s", (_, who, enabled, syncLocal, expected) => {
    account(who);
    useHostSync.setState({ enabled });
    expect(hostSyncs({ syncLocal })).toBe(expected);
  });

  it("counts nothing as syncing before the account check has ended, although the switch starts on", () => {
    useAccount.setState({ booted: false, available: true, user: null });
    expect(useHostSync.getState().enabled).toBe(true);
    expect(hostSyncs(host)).toBe(false);
  });

  it("offers the menu's sync check only where sync exists", () => {
    const ids = () => hostMenu(host, { edit: () => undefined }).flatMap((e) => (e && e !== "-" ? [(e as MenuItem).testId] : []));
    expect(ids()).toContain("host-menu-sync");
    for (const who of ["signed-out", "no-service"] as const) {
      account(who);
      expect(ids()).not.toContain("host-menu-sync");
    }
  });
});

describe("deleting a host", () => {
  async function deleteAnswering(answer: ConfirmAnswer, fail = false) {
    const bridge = installFakeBridge({
      host_delete: () => {
        if (fail) throw "Couldn't save hosts.json: disk full";
        return null;
      },
      host_clear_password: () => null,
      forward_rules_load: () => [],
    });
    const done = deleteHostFlow(host);
    await waitFor(() => expect(useConfirm.getState().current).not.toBeNull());
    const asked = useConfirm.getState().current!;
    useConfirm.getState().answer(asked.id, answer);
    const deleted = await done;
    return { asked, deleted, calls: bridge.callsOf("host_delete"), toast: useToasts.getState().toasts.at(-1) };
  }

  it.each([
    ["only here", "alt", false, "Host removed from this computer"],
    ["everywhere", "confirm", true, "Host deleted on all your computers"],
  ] as const)("a syncing host removed %s says so", async (_, answer, everywhere, title) => {
    const r = await deleteAnswering(answer);
    expect(r.asked).toMatchObject({ title: "Delete “Web”?", altLabel: "Only on this computer", confirmLabel: "Remove on all your computers" });
    expect(r.asked.message).toMatch(/^It syncs to your other computers\. .* Its saved password and port-forward rules on this computer go with it\. Open sessions stay open\.$/);
    expect(r.calls).toEqual([{ id: "h1", everywhere }]);
    expect(r.toast).toMatchObject({ kind: "success", title, body: "Web" });
  });

  it.each(["signed-out", "no-service"] as const)("without sync (%s) asks plainly and deletes here", async (who) => {
    account(who);
    const r = await deleteAnswering("confirm");
    expect(r.asked.altLabel).toBeUndefined();
    expect(r.asked.confirmLabel).toBe("Delete host");
    expect(r.calls).toEqual([{ id: "h1", everywhere: false }]);
    expect(r.toast).toMatchObject({ kind: "success", title: "Host deleted", body: "Web" });
  });

  it("keeps the host and names the error when the delete fails; a cancel does nothing", async () => {
    const failed = await deleteAnswering("alt", true);
    expect(failed.deleted).toBe(false);
    expect(failed.toast).toMatchObject({ kind: "error", title: "Couldn't delete host", body: "Couldn't save hosts.json: disk full" });
    expect(useHosts.getState().hosts).toHaveLength(1);

    useToasts.setState({ toasts: [] } as never);
    const cancelled = await deleteAnswering("cancel");
    expect(cancelled.deleted).toBe(false);
    expect(cancelled.calls).toEqual([]);
    expect(cancelled.toast).toBeUndefined();
  });
});
