import { describe, expect, it } from "vitest";
import { emptyUsage, limitVerdict, type LiveUsage } from "./limitsStore";
import { limitLineParts } from "./limitLine";

const NOW = new Date(2026, 5, 10, 12, 0).getTime();
const iso = (minutes: number) => new Date(NOW + minutes * 60_000).toISOString();
const usage = (five: number | null, week: number | null, fiveReset = iso(90)): LiveUsage => ({
  ...emptyUsage(Math.floor(NOW / 1000) - 60),
  five_hour: five == null ? null : { utilization: five, resets_at: fiveReset },
  seven_day: week == null ? null : { utilization: week, resets_at: iso(3 * 1440) },
});

describe("the limit line", () => {
  it.each([
    ["both windows, nothing near", usage(20, 30), false, [["5-hour 20% · resets ", ""], ["Weekly 30% · resets ", ""]]],
    ["the 5-hour window near", usage(85, 30), false, [["5-hour 85%", "is-near"], ["Weekly 30%", ""]]],
    ["the 5-hour window reached, over 100", usage(104, null), false, [["5-hour 100% · resets ", "is-reached"]]],
    ["the week near", usage(null, 95), false, [["Weekly 95%", "is-near"]]],
    ["no numbers while asking", null, true, [["Checking your plan's limits…", ""]]],
  ] as const)("%s", (_, u, refreshing, want) => {
    const parts = limitLineParts(u, limitVerdict(u, null, NOW), refreshing, NOW)!;
    expect(parts.map((p) => p.mark)).toEqual(want.map((w) => w[1]));
    parts.forEach((p, i) => expect(p.text.startsWith(want[i][0])).toBe(true));
  });

  it("names a reached limit without window numbers, and shows nothing without numbers otherwise", () => {
    const hit = { window: null, resetsAt: Math.floor(NOW / 1000) + 3600, at: NOW };
    expect(limitLineParts(null, limitVerdict(null, hit, NOW), false, NOW)).toEqual([{ text: expect.stringMatching(/^A usage limit is reached · resets .+/), mark: "is-reached" }]);
    const old = { window: null, resetsAt: null, at: NOW - 10 * 60_000 };
    expect(limitLineParts(null, limitVerdict(null, old, NOW), false, NOW)).toEqual([{ text: "A usage limit is reached", mark: "is-reached" }]);
    expect(limitLineParts(null, limitVerdict(null, null, NOW), false, NOW)).toBeNull();
    // A reset that has passed drops the window from the line.
    expect(limitLineParts(usage(40, null, iso(-1)), { kind: "ok" }, false, NOW)).toBeNull();
  });
});
