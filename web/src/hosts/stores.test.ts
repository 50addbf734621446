// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { readStoredForwards, useForwards } from "../state/forwardsStore";
import { useHosts } from "../state/hostsStore";
import { startHosts } from "./startHosts";
import type { Forward, Host } from "../state/hostModel";

const rule = (id: string, hostId = "h1"): Forward => ({
  id,
  hostId,
  workspaceId: null,
  kind: "local",
  spec: { localPort: 8080, remoteHost: "db", remotePort: 5432 },
  label: null,
  status: "idle",
});

beforeEach(() => {
  localStorage.clear();
  useForwards.setState({ forwards: [], errors: {}, notes: {}, newFor: null });
  useHosts.setState({ hosts: [], focusedHostId: null, recents: {} });
  useToasts.setState({ toasts: [] } as never);
});

describe("forwards store", () => {
  it("starts, fails with the back end's sentence, and goes idle on forward-exit", async () => {
    const bridge = installFakeBridge({
      forward_rule_put: () => [],
      forward_start: (a) => {
        if (a.id === "bad") throw "unknown host: h1";
        return null;
      },
      forward_rules_load: (a) => a.cached,
      forward_list: () => [],
      host_list: () => [],
      host_groups_load: () => [],
    });
    useForwards.setState({ forwards: [rule("good"), rule("bad")] });
    await useForwards.getState().startForward("good");
    await useForwards.getState().startForward("bad");
    const byId = Object.fromEntries(useForwards.getState().forwards.map((f) => [f.id, f.status]));
    expect(byId).toEqual({ good: "active", bad: "error" });
    expect(useForwards.getState().errors.bad).toBe("unknown host: h1");
    expect(bridge.callsOf("forward_start")[0]).toEqual({ id: "good", hostId: "h1", workspaceId: null, kind: "local", spec: rule("x").spec });

    const stop = startHosts(() => null);
    bridge.emit("forward-exit", { id: "good" });
    bridge.emit("forward-exit", { id: "unknown", error: "gone" });
    expect(useForwards.getState().forwards.map((f) => f.status)).toEqual(["idle", "error"]);
    expect(useForwards.getState().errors).toEqual({ bad: "unknown host: h1" });

    // An ssh that ended by itself with a reason: the rule failed with ssh's words.
    await useForwards.getState().startForward("good");
    const refused = "me@web: Permission denied (publickey,password).";
    bridge.emit("forward-exit", { id: "good", error: refused });
    expect(useForwards.getState().forwards[0].status).toBe("error");
    expect(useForwards.getState().errors.good).toBe(refused);
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ title: "Forward failed", body: refused });

    // Running with a note (another program holds its IPv6 address): kept while it runs, gone
    // when it ends or starts again.
    await useForwards.getState().startForward("good");
    const note = "Listening on IPv4 only: another program holds [::1]:8080, so IPv6 clients of localhost reach it instead.";
    bridge.emit("forward-note", { id: "good", note });
    bridge.emit("forward-note", { id: "gone", note });
    expect(useForwards.getState().notes).toEqual({ good: note });
    expect(useForwards.getState().forwards[0].status).toBe("active");
    bridge.emit("forward-exit", { id: "good" });
    expect(useForwards.getState().notes).toEqual({});
    stop();
  });

  it("drops a load answer that raced with a change, and warns about rules deleted elsewhere", async () => {
    let answer: (v: unknown) => void = () => undefined;
    installFakeBridge({ forward_rules_load: () => new Promise((r) => (answer = r)), forward_rule_put: () => [] });
    useForwards.setState({ forwards: [{ ...rule("a"), status: "active" }] });
    const loading = useForwards.getState().load();
    useForwards.getState().addForward({ hostId: "h1", kind: "dynamic", spec: { localPort: 1080 } });
    answer([]);
    await loading;
    expect(useForwards.getState().forwards).toHaveLength(2);

    const again = useForwards.getState().load();
    answer([]);
    await again;
    expect(useForwards.getState().forwards).toEqual([]);
    expect(useToasts.getState().toasts.at(-1)?.title).toBe("“localhost:8080 → db:5432” was deleted on another of your computers");
  });

  it("reads only well-formed rules from local storage", () => {
    localStorage.setItem("caldrow.forwards.v1", JSON.stringify([rule("ok"), 5, { id: 3 }]));
    expect(readStoredForwards().map((f) => f.id)).toEqual(["ok"]);
    localStorage.setItem("caldrow.forwards.v1", "{broken");
    expect(readStoredForwards()).toEqual([]);
  });
});

describe("hosts store", () => {
  it("deleting a host clears the passwords of its id and merged ids and drops their rules", async () => {
    const bridge = installFakeBridge({ host_delete: () => null, host_clear_password: () => null, forward_rules_load: (a) => a.cached });
    useHosts.setState({ hosts: [{ id: "h1", label: "a", mergedIds: ["m1", "m2"] } as Host], focusedHostId: "h1" });
    useForwards.setState({ forwards: [rule("r1", "h1"), rule("r2", "m2"), rule("r3", "other")] });
    await useHosts.getState().deleteHost("h1", { everywhere: true });
    expect(bridge.callsOf("host_delete")).toEqual([{ id: "h1", everywhere: true }]);
    expect(bridge.callsOf("host_clear_password").map((a) => a.hostId)).toEqual(["h1", "m1", "m2"]);
    expect(useForwards.getState().forwards.map((f) => f.id)).toEqual(["r3"]);
    expect(useHosts.getState().focusedHostId).toBeNull();
  });

  it("duplicates with a unique copy label and refuses a host that is gone", async () => {
    const bridge = installFakeBridge({ host_create: (a) => ({ ...(a.input as object), id: "new" }) });
    useHosts.setState({ hosts: [{ id: "h1", label: "Web", hostname: "w", position: 3, createdAt: 1 } as Host, { id: "h2", label: "Web copy" } as Host] });
    await useHosts.getState().duplicateHost("h1");
    const input = bridge.callsOf("host_create")[0].input as Record<string, unknown>;
    expect(input.label).toBe("Web copy 2");
    expect(input).not.toHaveProperty("id");
    expect(input).not.toHaveProperty("position");
    await expect(useHosts.getState().duplicateHost("gone")).rejects.toThrow("That host is gone");
  });
});
