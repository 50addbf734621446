import { beforeEach, describe, expect, it } from "vitest";
import { forecastLimit, paceFromSamples, recordPaceSample, resetPaceSamples } from "./pace";

const MIN = 60_000;
const T = Date.UTC(2026, 0, 1);

beforeEach(() => {
  localStorage.clear();
  resetPaceSamples();
});

describe("pace samples", () => {
  it.each([
    { second: 34, kept: 1, why: "a drop of more than 5 points restarts the series" },
    { second: 36, kept: 2, why: "a smaller drop extends it" },
  ])("40 then $second: $why", ({ second, kept }) => {
    recordPaceSample("a:5h", 40, T);
    recordPaceSample("a:5h", second, T + 10 * MIN);
    expect((JSON.parse(localStorage.getItem("caldrow.burn.v1")!) as Record<string, unknown[]>)["a:5h"]).toHaveLength(kept);
  });

  it("ignores repeats within 5 minutes and values outside 0..100, and survives damaged storage", () => {
    localStorage.setItem("caldrow.burn.v1", "{not json");
    recordPaceSample("k", 10, T);
    recordPaceSample("k", 10, T + 4 * MIN);
    recordPaceSample("k", 120, T + 6 * MIN);
    recordPaceSample("k", Number.NaN, T + 7 * MIN);
    expect(JSON.parse(localStorage.getItem("caldrow.burn.v1")!).k).toEqual([[T, 10]]);
  });

  it("gives 20 points an hour from 10 % and 20 % half an hour apart", () => {
    recordPaceSample("k", 10, T);
    recordPaceSample("k", 20, T + 30 * MIN);
    const pace = paceFromSamples("k", 20, null, T + 30 * MIN)!;
    expect(pace.rate).toBeCloseTo(20);
    expect(pace.minutesToLimit).toBeCloseTo(240);
    expect(pace.lastsToReset).toBeNull();
    // A reset 3 hours ahead comes before the limit; 5 hours ahead does not.
    expect(paceFromSamples("k", 20, (T + 30 * MIN) / 1000 + 3 * 3600, T + 30 * MIN)!.lastsToReset).toBe(true);
    expect(paceFromSamples("k", 20, (T + 30 * MIN) / 1000 + 5 * 3600, T + 30 * MIN)!.lastsToReset).toBe(false);
  });

  it("has no pace over less than 8 minutes or with one sample", () => {
    recordPaceSample("k", 10, T);
    expect(paceFromSamples("k", 10, null, T)).toBeNull();
    recordPaceSample("k", 12, T + 7 * MIN);
    expect(paceFromSamples("k", 12, null, T + 7 * MIN)).toBeNull();
  });
});

describe("forecastLimit", () => {
  const now = T;
  const inHours = (h: number) => now / 1000 + h * 3600;
  it.each([
    {
      name: "weekly 30 % with the reset 84 h ahead and no pace: from the window average",
      args: [30, inHours(84), null, { windowHours: 168 }] as const,
      expect: { measuring: false, basis: "window", runsOut: false, rate: 30 / 84, pctAtReset: 60 },
    },
    {
      name: "no rate at all: measuring",
      args: [30, inHours(4), null, {}] as const,
      expect: { measuring: true, budgetPerHour: 70 / 4 },
    },
    {
      name: "recent pace that empties the window before the reset",
      args: [50, inHours(4), { rate: 25, minutesToLimit: 120, lastsToReset: false }, {}] as const,
      expect: { basis: "recent", runsOut: true, minutesToEmpty: 120, pctAtReset: null },
    },
    {
      name: "idle below half a point an hour stays at its percent",
      args: [50, inHours(4), { rate: 0.2, minutesToLimit: null, lastsToReset: true }, {}] as const,
      expect: { idle: true, runsOut: false, pctAtReset: 50 },
    },
  ])("$name", ({ args, expect: want }) => {
    const [pct, reset, pace, options] = args;
    const f = forecastLimit(pct, reset, pace, now, options);
    for (const [key, value] of Object.entries(want)) {
      if (typeof value === "number") expect(f[key as keyof typeof f] as number).toBeCloseTo(value);
      else expect(f[key as keyof typeof f]).toEqual(value);
    }
  });
});
