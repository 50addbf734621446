import { describe, expect, it } from "vitest";
import type { WorkspaceView } from "../ipc/commands";
import { emptyUsage } from "./limitsStore";
import { API_KEY, NOT_SIGNED_IN, buildGroups, setsApiKey, daySeries, namesLine, spendSummary, workspaceSpend } from "./usageDialogModel";
import type { AuthStatus } from "./usageCommands";

const ws = (id: string): WorkspaceView => ({ id, name: id.toUpperCase(), agent: "claude", color: "blue", created_at: 0 });
const auth = (email: string | null, logged_in = true): AuthStatus => ({
  logged_in, email, auth_method: null, org_name: null, subscription_type: "max", cli_missing: false,
});

describe("usage dialog model", () => {
  it("groups workspaces by sign-in, newest live numbers, not signed in last", () => {
    const groups = buildGroups([
      { workspace: ws("a"), auth: auth("zed@x.io"), status: null, live: { ...emptyUsage(10) } },
      { workspace: ws("b"), auth: null, status: null, live: null },
      { workspace: ws("c"), auth: auth("zed@x.io"), status: null, live: { ...emptyUsage(20) } },
      { workspace: ws("d"), auth: auth("amy@x.io"), status: null, live: null },
      { workspace: ws("e"), auth: auth(null), status: null, live: null },
    ]);
    expect(groups.map((g) => g.key)).toEqual(["amy@x.io", "zed@x.io", NOT_SIGNED_IN]);
    expect(groups[1].workspaces.map((w) => w.id)).toEqual(["a", "c"]);
    expect(groups[1].live?.fetched_at).toBe(20);
    expect(groups[1].plan).toBe("Max");
    expect(groups[2].workspaces.map((w) => w.id)).toEqual(["b", "e"]);
  });

  it("keeps workspaces whose environment gives Claude an API key apart from those not signed in, before them; a login wins over a key", () => {
    const groups = buildGroups([
      { workspace: ws("a"), auth: null, status: null, live: null, apiKey: false },
      { workspace: ws("b"), auth: auth(null, false), status: null, live: null, apiKey: true },
      { workspace: ws("c"), auth: auth("amy@x.io"), status: null, live: null, apiKey: true },
    ]);
    expect(groups.map((g) => [g.key, g.email, g.workspaces.map((w) => w.id)])).toEqual([
      ["amy@x.io", "amy@x.io", ["c"]],
      [API_KEY, null, ["b"]],
      [NOT_SIGNED_IN, null, ["a"]],
    ]);
  });

  it.each([
    [{ ANTHROPIC_API_KEY: "sk-ant-1" }, true],
    [{ ANTHROPIC_API_KEY: "  " }, false],
    [{ ANTHROPIC_API_KEY: "" }, false],
    [{ OPENAI_API_KEY: "sk-1" }, false],
    [{}, false],
    [null, false],
  ])("the environment %j hands Claude a key: %s", (env, expected) => {
    expect(setsApiKey(env)).toBe(expected);
  });

  it("fills 30 days, counts tokens when nothing cost money, and picks the first busiest day", () => {
    const now = new Date(2026, 2, 30, 12);
    const days = daySeries(
      [
        { date: "2026-03-30", tokens: 50, costUsd: 0, requests: 2 },
        { date: "2026-03-10", tokens: 50, costUsd: 0, requests: 1 },
        { date: "2026-02-01", tokens: 999, costUsd: 0, requests: 1 },
      ],
      now,
    );
    expect(days).toHaveLength(30);
    expect(days[0].date).toBe("2026-03-01");
    expect(days[29].date).toBe("2026-03-30");
    const s = spendSummary(days);
    expect(s).toMatchObject({ money: false, total: 100, activeDays: 2, perDay: 50 });
    expect(s.busiest?.date).toBe("2026-03-10");
    days[3].cost = 1.5;
    expect(spendSummary(days)).toMatchObject({ money: true, total: 1.5, activeDays: 3 });
  });

  it("lists workspace spend, highest first, leaving out empty ones", () => {
    const t = (cost: number, input: number) => ({ input_tokens: input, output_tokens: 0, cache_creation_tokens: 0, cache_read_tokens: 0, cost_usd: cost });
    const rows = workspaceSpend([
      { workspace: ws("a"), month: t(1, 10) },
      { workspace: ws("b"), month: t(0, 0) },
      { workspace: ws("c"), month: t(3, 5) },
    ]);
    expect(rows.map((r) => r.workspace.id)).toEqual(["c", "a"]);
    expect(namesLine(["a", "b", "c", "d", "e", "f"].map(ws))).toBe("A, B, C, D +2");
  });
});
