import { beforeEach, describe, expect, it } from "vitest";
import { LEGEND_KEY, contextLine, extraUsageView, limitRow, modelRows, popoverAge, popoverTokens, spendView, takeLegend } from "./chatUsagePopoverModel";

const MIN = 60_000;
const NOW = new Date(2026, 5, 10, 12, 0).getTime();
const inMinutes = (m: number) => Math.floor((NOW + m * MIN) / 1000);
const pace = (rate: number) => ({ rate, minutesToLimit: null, lastsToReset: null });

describe("a limit row of the chat popover", () => {
  it.each([
    {
      why: "a reached limit",
      args: [99.6, inMinutes(90), 5, null] as const,
      want: { pct: 100, tone: "is-bad", expected: 100, text: /^You've reached this limit\. Resets at .+ \(in 1 h 30 min\)\.$/ },
    },
    {
      why: "a pace that runs out before the reset",
      args: [60, inMinutes(180), 5, pace(40)] as const,
      want: { tone: "is-bad", expected: 100, text: /^At your pace you'll hit the limit in about 1 h, before it resets at .+\.$/, tooltip: /^Your pace: about 40% an hour\. To last until the reset, keep it under 13% an hour\.$/ },
    },
    {
      why: "no pace yet",
      args: [85, inMinutes(290), 5, null] as const,
      want: { tone: "is-warn", expected: null, text: /^Resets at .+ \(in 4 h 50 min\)\. A forecast appears after a few minutes of use\.$/, tooltip: /^You could use up to 3% an hour and still last until the reset\.$/ },
    },
    {
      why: "a slow pace",
      args: [20, inMinutes(120), 5, pace(10)] as const,
      want: { tone: "is-ok", expected: 40, text: /^Resets .+ At your pace you'll end around 40% — plenty left\.$/, tooltip: /^Your pace: about 10% an hour\. You could use up to 40% an hour/ },
    },
    {
      why: "a pace that ends close to the limit, within the last hour",
      args: [70, inMinutes(50), 5, pace(20)] as const,
      want: { tone: "is-warn", text: /At your pace you'll end around 87% — close to the limit\.$/, tooltip: /30% is left for the last 50 min\.$/ },
    },
    {
      why: "an idle week, rates per day",
      args: [3, inMinutes(68 * 60), 168, null] as const,
      want: { tone: "is-ok", expected: 3, text: /Little use lately — you'll stay around 3%\.$/, tooltip: /^You could use up to 34% a day/ },
    },
  ])("$why", ({ args, want }) => {
    const [pct, resetsAt, hours, p] = args;
    const row = limitRow("5-hour session", pct, resetsAt, hours, p, NOW);
    const { text, tooltip, ...fields } = want as Record<string, unknown> & { text: RegExp; tooltip?: RegExp };
    if ("expected" in fields && typeof fields.expected === "number") {
      expect(row.expected).toBeCloseTo(fields.expected as number, 0);
      delete fields.expected;
    }
    expect(row).toMatchObject(fields);
    expect(row.text).toMatch(text);
    if (tooltip) expect(row.tooltip).toMatch(tooltip);
  });

  it("uses the week's own average over a day for weekly rates", () => {
    // 84 of 168 hours gone at 42%: half a point an hour, 12% a day, ending around 84%.
    const row = limitRow("Weekly · all models", 42, inMinutes(84 * 60), 168, null, NOW);
    expect(row.text).toMatch(/end around 84% — close to the limit\.$/);
    expect(row.tooltip).toMatch(/^Your pace: about 12% a day\./);
  });
});

describe("popover formats and blocks", () => {
  beforeEach(() => localStorage.clear());

  it.each([
    [950, "950"],
    [12_400, "12k"],
    [1_250_000, "1.3M"],
    [2_000_000, "2M"],
    [12_400_000, "12M"],
  ])("%d tokens read %s", (n, text) => expect(popoverTokens(n)).toBe(text));

  it.each([
    [3, "just now"],
    [42, "42s ago"],
    [180, "3 min ago"],
    [7200, "2 h ago"],
  ])("an age of %d s reads %s", (s, text) => expect(popoverAge(s)).toBe(text));

  it("lists Sonnet and Opus, then model windows not yet listed, with tones", () => {
    const rows = modelRows({ pct: 95, resetsAt: inMinutes(60) }, { pct: null, resetsAt: null }, [
      { name: "sonnet", utilization: 10, resets_at: null },
      { name: "Haiku 5", utilization: 82, resets_at: null },
      { name: "Empty", utilization: null, resets_at: null },
    ], NOW);
    expect(rows.map((r) => [r.name, r.pct, r.tone])).toEqual([
      ["Sonnet", 95, "is-bad"],
      ["Haiku 5", 82, "is-warn"],
    ]);
    expect(rows[0].tooltip).toMatch(/^Resets at .+ \(in 1 h\)$/);
    expect(rows[1].tooltip).toBeNull();
  });

  it.each([
    [{ is_enabled: false, monthly_limit: 5000, used_credits: 100, utilization: 2, currency: "USD" }, null],
    [{ is_enabled: true, monthly_limit: 5000, used_credits: 1250, utilization: null, currency: null }, { bar: 25, line: /^\$12\.50 of \$50\.00 this month$/ }],
    [{ is_enabled: true, monthly_limit: null, used_credits: 0, utilization: null, currency: "USD" }, { bar: null, line: /^Extra usage: on$/ }],
    [{ is_enabled: true, monthly_limit: 0, used_credits: 300, utilization: null, currency: "ZZZ!" }, { bar: null, line: /^Extra usage: on · 3\.00 ZZZ! spent this month$/ }],
  ])("extra usage %j", (extra, want) => {
    const view = extraUsageView(extra);
    if (!want) return expect(view).toBeNull();
    expect(view?.bar).toBe(want.bar);
    expect(view?.line).toMatch(want.line);
  });

  it("words the context and the chat's spend", () => {
    expect(contextLine({ used: 84_000, max: 200_000 })).toBe("84k of 200k tokens — when it fills up, Claude summarizes older messages to keep going.");
    expect(contextLine(null)).toBe("When it fills up, Claude summarizes older messages to keep going.");
    const record = { input: 1000, output: 500, cacheRead: 3000, cacheWrite: 0, usd: 0.456, turns: 3, since: 0, at: 0 };
    expect(spendView(record, false)).toEqual({
      money: "≈ $0.46",
      line: "5k tokens over 3 turns · 3k re-read from the prompt cache",
      note: "At API prices — subscription plans aren't billed per token.",
    });
    expect(spendView({ ...record, cacheRead: 100, usd: 0, turns: 1 }, true)).toEqual({
      money: null,
      line: "2k tokens over 1 turn",
      note: "At API prices — this sign-in is billed by use.",
    });
  });

  it("shows the legend in the first popover with a forecast bar only", () => {
    const row = limitRow("5-hour session", 20, inMinutes(120), 5, pace(10), NOW);
    const bare = { ...row, expected: null };
    expect(takeLegend([bare])).toBe(false);
    expect(localStorage.getItem(LEGEND_KEY)).toBeNull();
    expect(takeLegend([bare, row])).toBe(true);
    expect(localStorage.getItem(LEGEND_KEY)).toBe("1");
    expect(takeLegend([row])).toBe(false);
  });
});
