import { describe, expect, it } from "vitest";
import { chatDuration, gaugeChip } from "./chatUsage";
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
});
