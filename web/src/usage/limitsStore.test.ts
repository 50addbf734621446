import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc/bridge", () => ({ invoke: vi.fn() }));
import { invoke } from "../ipc/bridge";
import {
  GENERIC_ERROR,
  UNAVAILABLE_ERROR,
  applyRateLimitEvent,
  clearLimits,
  currentLimitHit,
  emptyUsage,
  limitVerdict,
  limitWindows,
  limitsStore,
  liveUsageErrorSentence,
  mostPressingWindow,
  parseUsageAnswer,
  recordLimitHit,
  refreshIfStale,
  refreshLiveUsage,
  setLiveUsage,
  type LiveUsage,
} from "./limitsStore";

const NOW = Date.UTC(2026, 5, 1, 12);
const sec = (ms: number) => Math.floor(ms / 1000);
const iso = (ms: number) => new Date(ms).toISOString();

function usage(windows: Partial<Record<"five_hour" | "seven_day" | "seven_day_opus" | "seven_day_sonnet", [number | null, number | null]>>, fetchedMs = NOW): LiveUsage {
  const u = emptyUsage(sec(fetchedMs));
  for (const [k, [pct, reset]] of Object.entries(windows)) {
    (u as unknown as Record<string, unknown>)[k] = { utilization: pct, resets_at: reset == null ? null : iso(reset) };
  }
  return u;
}

beforeEach(() => {
  clearLimits();
  vi.useFakeTimers();
  vi.setSystemTime(NOW);
});
afterEach(() => vi.useRealTimers());

describe("parseUsageAnswer", () => {
  it.each([
    { answer: [1], kind: "unknown" },
    { answer: {}, kind: "unknown" },
    { answer: { rate_limits: null }, kind: "unavailable" },
    { answer: { rate_limits_available: false, subscription_type: "max" }, kind: "no-limits" },
    { answer: { rate_limits: {} }, kind: "unavailable" },
    { answer: { rate_limits: { five_hour: { utilization: "x" } } }, kind: "unavailable" },
    { answer: { rate_limits: { five_hour: { utilization: 12, resets_at: 1780000000 } } }, kind: "ok" },
  ])("$answer → $kind", ({ answer, kind }) => {
    expect(parseUsageAnswer(answer, 5).kind).toBe(kind);
  });

  it("reads windows, extra usage and at most six model windows", () => {
    const models = Array.from({ length: 8 }, (_, i) => ({ display_name: `  Model ${i} `, utilization: i }));
    const r = parseUsageAnswer(
      {
        subscription_type: "max_5x",
        rate_limits: {
          seven_day: { utilization: 30, resets_at: "2026-06-03T00:00:00Z" },
          five_hour: { resets_at: 1780000000 },
          extra_usage: { is_enabled: true, currency: "USDOLLARSX" },
          model_scoped: [{ display_name: "   ", utilization: 1 }, ...models],
        },
      },
      77,
    );
    expect(r.kind).toBe("ok");
    if (r.kind !== "ok") return;
    expect(r.plan).toBe("max_5x");
    expect(r.usage.fetched_at).toBe(77);
    expect(r.usage.seven_day).toEqual({ utilization: 30, resets_at: "2026-06-03T00:00:00Z" });
    expect(r.usage.five_hour).toEqual({ utilization: null, resets_at: new Date(1780000000 * 1000).toISOString() });
    expect(r.usage.extra_usage?.currency).toBe("USDOLLAR");
    expect(r.usage.model_scoped?.map((m) => m.name)).toEqual(["Model 0", "Model 1", "Model 2", "Model 3", "Model 4", "Model 5"]);
  });
});

describe("rate-limit events and hits", () => {
  it("a rejection stores 100 % and a hit; an allowed event removes the hit", () => {
    applyRateLimitEvent("w", { status: "rejected", rateLimitType: "five_hour", utilization: 0.4, resetsAt: sec(NOW) + 3600 }, NOW);
    const s = limitsStore.getState();
    expect(s.byWorkspace.w.five_hour?.utilization).toBe(100);
    expect(s.hits.w).toMatchObject({ window: "five_hour", resetsAt: sec(NOW) + 3600 });
    applyRateLimitEvent("w", { status: "allowed" }, NOW);
    expect(limitsStore.getState().hits.w).toBeUndefined();
  });

  it("an event past the old reset starts the window afresh", () => {
    setLiveUsage("w", usage({ seven_day: [40, NOW - 1000] }), "claude");
    applyRateLimitEvent("w", { unifiedWindows: { seven_day: { resetsAt: sec(NOW) + 86400 } } }, NOW);
    expect(limitsStore.getState().byWorkspace.w.seven_day).toEqual({ utilization: null, resets_at: iso((sec(NOW) + 86400) * 1000) });
  });

  it.each([
    { pct: 98, stays: false },
    { pct: 99.6, stays: true },
  ])("live numbers at $pct % keep the weekly hit: $stays", ({ pct, stays }) => {
    recordLimitHit("w", { window: "seven_day", resetsAt: null, at: NOW }, NOW);
    setLiveUsage("w", usage({ seven_day: [pct, NOW + 86400_000] }), "claude");
    expect(!!limitsStore.getState().hits.w).toBe(stays);
  });

  it("a hit without a reset is current for 60 minutes", () => {
    const hit = { window: null, resetsAt: null, at: NOW } as const;
    expect(currentLimitHit(null, hit, NOW + 59 * 60_000)).not.toBeNull();
    expect(currentLimitHit(null, hit, NOW + 60 * 60_000)).toBeNull();
  });
});

describe("limit judgements", () => {
  it("a 99.5 % window without a reset is reached only while the numbers are fresh", () => {
    expect(limitWindows(usage({ five_hour: [99.5, null] }, NOW - 6 * 3600_000), NOW)[0].reached).toBe(false);
    expect(limitWindows(usage({ five_hour: [99.5, null] }, NOW - 3600_000), NOW)[0].reached).toBe(true);
    expect(limitWindows(usage({ five_hour: [50, NOW - 1] }), NOW)).toEqual([]);
  });

  it.each([
    { name: "reached beats near", windows: { five_hour: [95, NOW + 1000], seven_day: [100, NOW + 5000] }, pick: "seven_day" },
    { name: "near: higher percent", windows: { five_hour: [91, NOW + 1000], seven_day: [95, NOW + 5000] }, pick: "seven_day" },
    { name: "near tie: five_hour", windows: { seven_day: [95, NOW + 5000], five_hour: [95, NOW + 1000] }, pick: "five_hour" },
    { name: "others: five_hour", windows: { seven_day: [60, NOW + 5000], five_hour: [10, NOW + 1000] }, pick: "five_hour" },
    { name: "others without five_hour: higher", windows: { seven_day: [60, NOW + 5000], seven_day_opus: [70, NOW + 1000] }, pick: "seven_day_opus" },
  ] as const)("most pressing: $name", ({ windows, pick }) => {
    const u = usage(windows as never);
    expect(mostPressingWindow(limitWindows(u, NOW))?.id).toBe(pick);
  });

  it.each([
    { windows: { five_hour: [80, NOW + 1000] }, verdict: { kind: "near", window: "five_hour" } },
    { windows: { five_hour: [79, NOW + 1000], seven_day_opus: [92, NOW + 1000] }, verdict: { kind: "near", window: "seven_day_opus" } },
    { windows: { five_hour: [79, NOW + 1000], seven_day: [89, NOW + 1000] }, verdict: { kind: "ok" } },
    { windows: { five_hour: [100, NOW + 1000] }, verdict: { kind: "reached", window: "five_hour", pct: 100 } },
  ] as const)("verdict $verdict.kind", ({ windows, verdict }) => {
    expect(limitVerdict(usage(windows as never), null, NOW)).toMatchObject(verdict);
  });
});

describe("refreshing", () => {
  it("two refreshes of one workspace ask once, and the answer is stored", async () => {
    const mock = vi.mocked(invoke);
    mock.mockReset();
    mock.mockResolvedValue({ answer: { rate_limits: { five_hour: { utilization: 42 } } }, fetchedAt: sec(NOW) });
    await Promise.all([refreshLiveUsage("w"), refreshLiveUsage("w")]);
    expect(mock).toHaveBeenCalledTimes(1);
    expect(limitsStore.getState().byWorkspace.w.five_hour?.utilization).toBe(42);
    expect(limitsStore.getState().refreshing.w).toBeUndefined();
    // Stale after 5 minutes without a chat, after 30 s with one.
    expect(refreshIfStale("w", false, NOW + 299_000)).toBeNull();
    expect(refreshIfStale("w", true, NOW + 30_000)).not.toBeNull();
  });

  it.each([
    { error: "Still asking Claude — the numbers come in a moment.", shown: "Still asking Claude — the numbers come in a moment." },
    { error: "Error: boom", shown: GENERIC_ERROR },
    { error: "bad {json}", shown: GENERIC_ERROR },
    { error: "HTTP 500 — down", shown: GENERIC_ERROR },
    { error: "  ", shown: GENERIC_ERROR },
  ])("a failed command shows $shown", async ({ error, shown }) => {
    expect(liveUsageErrorSentence(error)).toBe(shown);
    vi.mocked(invoke).mockReset().mockRejectedValue(error);
    vi.spyOn(console, "warn").mockImplementation(() => {});
    await refreshLiveUsage("e");
    expect(limitsStore.getState().errors.e).toBe(shown);
  });

  it("an unusable answer sets its sentence", async () => {
    vi.mocked(invoke).mockReset().mockResolvedValue({ answer: { rate_limits: null }, fetchedAt: 1 });
    await refreshLiveUsage("u");
    expect(limitsStore.getState().errors.u).toBe(UNAVAILABLE_ERROR);
  });
});
