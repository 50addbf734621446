import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc/bridge", () => ({ invoke: vi.fn() }));
import { invoke } from "../ipc/bridge";
import { accountLabel, distinctSignIns, groupByEmail, keyInEffect, loadAccounts, setDefaultAccount, useClaudeAccounts } from "./accountsStore";
import type { AccountEntry } from "./usageCommands";

const acct = (id: string, email: string | null): AccountEntry => ({ key: `acct:${id}`, email, organization: null, workspaceId: null });
const own = (ws: string, email: string | null): AccountEntry => ({ key: `ws:${ws}`, email, organization: null, workspaceId: ws });

beforeEach(() => vi.mocked(invoke).mockReset());

describe("accounts store", () => {
  it("shares one list request between loads in flight", async () => {
    vi.mocked(invoke).mockResolvedValue({ accounts: [acct("a", "x@y.z")], defaults: { w1: "acct:a" } });
    await Promise.all([loadAccounts(), loadAccounts()]);
    expect(invoke).toHaveBeenCalledTimes(1);
    expect(useClaudeAccounts.getState()).toMatchObject({ loaded: true, defaults: { w1: "acct:a" } });
  });

  it.each([
    { key: "ws:w1", sent: null },
    { key: "ws:w2", sent: "ws:w2" },
    { key: "acct:a", sent: "acct:a" },
  ])("choosing $key for w1 sends $sent", async ({ key, sent }) => {
    vi.mocked(invoke).mockResolvedValue(null);
    await setDefaultAccount("w1", key);
    expect(invoke).toHaveBeenCalledWith("claude_account_set_default", { workspaceId: "w1", key: sent });
  });

  it("offers each sign-in once, preferring added accounts, then this workspace's own", () => {
    const entries = [own("w2", "Dana@x.io"), own("w1", "dana@x.io"), acct("a", "DANA@X.IO"), acct("b", null), own("w3", "eve@x.io"), own("w1", "eve@x.io")];
    expect(distinctSignIns(entries, "w1").map((e) => e.key)).toEqual(["acct:a", "acct:b", "ws:w1"]);
    expect(distinctSignIns([own("w2", null)], "w1")).toEqual([]);
  });

  it("groups by e-mail with the added account and the workspaces whose own login it is", () => {
    const groups = groupByEmail([own("w2", "Dana@x.io"), acct("a", "dana@x.io"), acct("b", null), own("w3", "eve@x.io"), own("w4", null)]);
    expect(groups).toEqual([
      { label: "Dana@x.io", added: acct("a", "dana@x.io"), workspaces: ["w2"] },
      { label: "eve@x.io", added: null, workspaces: ["w3"] },
      { label: "New account — not signed in yet", added: acct("b", null), workspaces: [] },
    ]);
  });

  it("labels and keys in effect", () => {
    expect(accountLabel(null)).toBe("This workspace's login");
    expect(accountLabel(acct("b", null))).toBe("New account — not signed in yet");
    expect(keyInEffect({ w1: "acct:a" }, "w1")).toBe("acct:a");
    expect(keyInEffect({}, "w1")).toBe("ws:w1");
    expect(keyInEffect({ w1: "acct:a" }, "w1", "acct:c")).toBe("acct:c");
  });
});
