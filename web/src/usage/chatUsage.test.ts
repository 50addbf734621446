import { describe, expect, it } from "vitest";
import { chatDuration, gaugeChip, mayAskForUsage } from "./chatUsage";
import { emptyUsage, type LiveUsage } from "./limitsStore";

const NOW = Date.UTC(2026, 5, 1, 12);
const withWindows = (w: Partial<Record<"five_hour" | "seven_day", number>>): LiveUsage => {
  const u = emptyUsage(NOW / 1000);
  for (const [k, pct] of Object.entries(w)) (u as unknown as Record<string, unknown>)[k] = { utilization: pct, resets_at: new Date(NOW + 2 * 3600_000).toISOString() };
  return u;
};

describe("chat usage", () => {
  it.each([
    [0.5, "under a minute"],
    [59.7, "1 h"],
    [119.7, "2 h"],
    [12, "12 min"],
    [125, "2 h 5 min"],
    [120, "2 h"],
    [2880, "2 days"],
  ])("duration %s → %s", (m, s) => expect(chatDuration(m)).toBe(s));

  it.each([
    { windows: { five_hour: 42 }, ring: 42, cls: "", label: "5h" },
    { windows: { five_hour: 85 }, ring: 85, cls: "is-hot", label: "5h" },
    { windows: { five_hour: 20, seven_day: 96 }, ring: 96, cls: "is-max", label: "Week" },
  ])("chip of $windows", ({ windows, ring, cls, label }) => {
    const chip = gaugeChip(withWindows(windows), false, 85, NOW);
    expect(chip).toMatchObject({ ring, ringClass: cls, label, value: `${ring}%`, context: "ctx 85%", wantsRefresh: false });
    expect(chip.tooltip).toContain("this chat's context 85% full");
  });

  it("without numbers asks for them, unless the sign-in has no limits", () => {
    expect(gaugeChip(null, false, 10, NOW)).toMatchObject({ ring: null, label: "5h", context: null, wantsRefresh: true });
    expect(gaugeChip(null, true, 10, NOW)).toMatchObject({ ring: 10, wantsRefresh: false });
    expect(gaugeChip(null, false, null, NOW).tooltip).toBe("Usage and limits\nPlan limits · context window");
  });

  it("names the window, its reset, the five-hour reading and the context in the tooltip and the label", () => {
    const chip = gaugeChip(withWindows({ five_hour: 30, seven_day: 96 }), false, 12, NOW);
    const parts = /^Weekly limit 96% used · resets at .+ \(in 2 h\) · 5-hour limit 30% used · this chat's context 12% full$/;
    const [head, line] = chip.tooltip.split("\n");
    expect(head).toBe("Usage and limits");
    expect(line).toMatch(parts);
    expect(chip.ariaLabel).toBe(`Usage: ${line} — open limits`);
    expect(gaugeChip(null, false, null, NOW).ariaLabel).toBe("Usage and limits");
  });

  it("marks a reached window at its full ring", () => {
    const u = withWindows({ seven_day: 100.4 });
    expect(gaugeChip(u, false, null, NOW)).toMatchObject({ ring: 100, ringClass: "is-max is-reached", label: "Week", value: "100%", context: null });
  });
});

describe("asking for usage", () => {
  it("asks at most once a minute per workspace", () => {
    const asks = [
      ["w1", 0],
      ["w1", 59_999],
      ["w2", 59_999],
      ["w1", 60_000],
      ["w1", 100_000],
    ].map(([ws, at]) => mayAskForUsage(ws as string, NOW + (at as number)));
    expect(asks).toEqual([true, false, true, true, false]);
  });
});
