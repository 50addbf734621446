import { describe, expect, it } from "vitest";
import { gauge, mayAskForUsage } from "./gauge";

const now = Date.UTC(2026, 0, 5, 12);
const win = (id: string, pct: number, fields: Record<string, unknown> = {}) => ({ id, pct, resetsAt: now / 1000 + 3600, reached: false, near: pct > 90, ...fields });

describe("usage gauge", () => {
  it("shows the most pressing window with its tone and the context note from 80 %", () => {
    expect(gauge([win("five_hour", 42)], 50, false, now)).toMatchObject({ ring: 42, text: "5h 42%", tone: "" });
    expect(gauge([win("five_hour", 85)], 81.4, false, now)).toMatchObject({ text: "5h 85% ctx 81%", tone: "is-hot" });
    expect(gauge([win("seven_day", 100.4, { reached: true })], null, false, now)).toMatchObject({ ring: 100, text: "Week 100%", tone: "is-max is-reached" });
  });

  it("names the window, its reset, the five-hour reading and the context in the tooltip", () => {
    const g = gauge([win("five_hour", 30), win("seven_day", 96)], 12, false, now);
    expect(g.tip).toMatch(/^Usage and limits\nWeekly limit 96% used · resets .+ \(in 1h\) · 5-hour limit 30% used · this chat's context 12% full$/);
  });

  it("without limit data shows the clock, or the context ring when billed by use", () => {
    expect(gauge([], null, false, now)).toEqual({ ring: null, text: "5h", tone: "", tip: "Usage and limits\nPlan limits · context window" });
    expect(gauge([], 90, true, now)).toMatchObject({ ring: 90, text: "ctx 90%", tone: "is-hot" });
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
    ].map(([ws, at]) => mayAskForUsage(ws as string, now + (at as number)));
    expect(asks).toEqual([true, false, true, true, false]);
  });
});
