import { describe, expect, it } from "vitest";
import { emptyUsage } from "./limitsStore";
import { contextLine, creditMoney, extraUsageLine, modelRows } from "./usagePanelModel";

describe("usage panel", () => {
  it("lists Sonnet and Opus, then model windows not listed yet, with tones", () => {
    const usage = {
      ...emptyUsage(0),
      seven_day_sonnet: { utilization: 85.4, resets_at: "2030-01-01T00:00:00Z" },
      seven_day_opus: { utilization: null, resets_at: null },
      model_scoped: [
        { name: "sonnet", utilization: 10, resets_at: null },
        { name: "Opus", utilization: 120, resets_at: "not a date" },
        { name: "Fable", utilization: 12, resets_at: null },
      ],
    };
    expect(modelRows(usage)).toEqual([
      { name: "Sonnet", pct: 85, tone: "is-warn", resetsAt: 1893456000 },
      { name: "Opus", pct: 100, tone: "is-bad", resetsAt: null },
      { name: "Fable", pct: 12, tone: "is-ok", resetsAt: null },
    ]);
    expect(modelRows(null)).toEqual([]);
  });

  it.each([
    [{ is_enabled: false, monthly_limit: 5000, used_credits: 100, utilization: 2, currency: "USD" }, null],
    [{ is_enabled: true, monthly_limit: 5000, used_credits: 1250, utilization: null, currency: "USD" }, { bar: 25, text: "$12.50 of $50.00 this month" }],
    [{ is_enabled: true, monthly_limit: 5000, used_credits: 9000, utilization: 180, currency: null }, { bar: 100, text: "$90.00 of $50.00 this month" }],
    [{ is_enabled: true, monthly_limit: null, used_credits: 420, utilization: null, currency: "USD" }, { bar: null, text: "Extra usage: on · $4.20 spent this month" }],
    [{ is_enabled: true, monthly_limit: 0, used_credits: 0, utilization: null, currency: "USD" }, { bar: null, text: "Extra usage: on" }],
  ])("words extra usage %j", (extra, want) => {
    expect(extraUsageLine(extra, "en-US")).toEqual(want);
  });

  it("writes an unknown currency after the amount", () => {
    expect(creditMoney(1234, "EUR", "en-US")).toBe("€12.34");
    expect(creditMoney(1234, "not-a-code", "en-US")).toBe("12.34 not-a-code");
  });

  it("says how full the context is when the tokens are known", () => {
    expect(contextLine({ used: 45_000, max: 200_000 })).toBe("45k of 200k tokens — when it fills up, Claude summarizes older messages to keep going.");
    expect(contextLine({ used: 900, max: null })).toBe("900 tokens — when it fills up, Claude summarizes older messages to keep going.");
    expect(contextLine(null)).toBe("When it fills up, Claude summarizes older messages to keep going.");
  });
});
