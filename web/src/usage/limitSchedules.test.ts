import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc/bridge", () => ({ invoke: vi.fn() }));
import { invoke } from "../ipc/bridge";
import { useConfirm } from "../common/confirm";
import { useToasts } from "../common/toasts";
import { clearLimits, emptyUsage, limitsStore, setLiveUsage, setNoLimits, type LiveUsage } from "./limitsStore";
import {
  SCHEDULES_KEY,
  announceDroppedSchedules,
  dueTime,
  gateLimitStart,
  gateQuestion,
  goAt,
  resetLimitSchedules,
  scheduleAtReset,
  scheduleOf,
} from "./limitSchedules";

const T14 = new Date(2026, 5, 1, 14, 0, 0).getTime();
const sec = (ms: number) => Math.floor(ms / 1000);

function atLimit(resetMs: number, pct = 100): LiveUsage {
  const u = emptyUsage(sec(Date.now()));
  u.five_hour = { utilization: pct, resets_at: new Date(resetMs).toISOString() };
  return u;
}

// Every toast title shown since the test began, also those whose time ran out.
let shown: string[] = [];
useToasts.subscribe((s, prev) => shown.push(...s.toasts.filter((t) => !prev.toasts.includes(t)).map((t) => t.title)));
const titles = () => shown;

/** The live-usage command answers with the account at its 5-hour limit until `resetMs`, or free. */
function usageAnswers(...resets: Array<number | null>) {
  const mock = vi.mocked(invoke).mockReset();
  for (const r of resets) {
    const five = r == null ? { utilization: 3, resets_at: null } : { utilization: 100, resets_at: new Date(r).toISOString() };
    mock.mockResolvedValueOnce({ answer: { rate_limits: { five_hour: five } }, fetchedAt: sec(Date.now()) });
  }
}

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(T14 - 2 * 3600_000);
  localStorage.clear();
  clearLimits();
  useToasts.setState({ toasts: [] });
  shown = [];
});

afterEach(() => {
  resetLimitSchedules();
  vi.useRealTimers();
});

describe("due times", () => {
  it.each([
    ["a reset ahead is due 20 s after it", sec(T14), T14 - 60_000, T14 + 20_000, T14 + 20_000],
    ["a reset just past is no longer due, but a go-on waits 5 s", sec(T14), T14 + 30_000, null, T14 + 35_000],
    ["a reset 10 s ago is still due", sec(T14), T14 + 10_000, T14 + 20_000, T14 + 20_000],
  ])("%s", (_name, reset, now, due, go) => {
    expect(dueTime(reset, now)).toBe(due);
    expect(goAt(reset, now)).toBe(go);
  });
  it("an unknown reset has no due time", () => expect(dueTime(null, T14)).toBeNull());
});

describe("the limit gate's question", () => {
  const now = T14 - 3600_000;
  it.each([
    ["no limit problem starts at once", { kind: "ok" } as const, null],
    ["near a limit without a known reset starts at once", { kind: "near", window: "seven_day", pct: 95, resetsAt: null } as const, null],
  ])("%s", (_n, verdict, expected) => expect(gateQuestion(verdict, "the board run", now)).toBe(expected));

  it("at a reached limit it offers the reset first, and starting anyway second", () => {
    const q = gateQuestion({ kind: "reached", window: "five_hour", resetsAt: sec(T14), pct: 100 }, "the board run", now)!;
    expect(q.title).toBe("5-hour limit reached");
    expect(q.message).toMatch(/^This workspace's Claude account is at its 5-hour limit, so Claude can't take on the board run until it resets at .+ \(in 1 h\)\. Caldrow can start it then, on the same account\.$/);
    expect(q).toMatchObject({ due: T14 + 20_000, nowLabel: "Start anyway", laterFirst: true });
    expect(q.laterLabel).toMatch(/^Start when the limit resets \(.+\)$/);
  });

  it("at a reached limit of unknown reset only starting anyway is offered", () => {
    const q = gateQuestion({ kind: "reached", window: null, resetsAt: null, pct: null }, "#4", now)!;
    expect(q).toMatchObject({ title: "Usage limit reached", laterLabel: null, due: null, nowLabel: "Start anyway" });
    expect(q.message).toBe("This workspace's Claude account is at its usage limit, so Claude can't take on #4 until it resets.");
  });

  it("near a limit with a reset it offers starting now first", () => {
    const q = gateQuestion({ kind: "near", window: "five_hour", pct: 92.6, resetsAt: sec(T14) }, "#4", now)!;
    expect(q.title).toBe("5-hour limit at 93%");
    expect(q.message).toMatch(/^This workspace's Claude account has used 93% of its 5-hour limit, and #4 may stop partway\. It resets at .+ \(in 1 h\)\.$/);
    expect(q).toMatchObject({ nowLabel: "Start now", laterFirst: false, due: T14 + 20_000 });
  });
});

describe("gateLimitStart", () => {
  const request = (start = vi.fn()) => ({ workspaceId: "w", what: "the board run", label: "The board run · Home", scheduleKey: "run:w", start });
  const answer = async (a: "confirm" | "alt" | "cancel") => {
    await vi.waitFor(() => expect(useConfirm.getState().current).not.toBeNull());
    const c = useConfirm.getState().current!;
    useConfirm.getState().answer(c.id, a);
    return c;
  };

  it("starts at once for a sign-in without plan limits", async () => {
    setNoLimits("w");
    const start = vi.fn();
    await expect(gateLimitStart(request(start))).resolves.toBe("now");
    expect(start).toHaveBeenCalledWith(false);
  });

  it.each([
    ["the later choice waits for the reset", "confirm", "later", []],
    ["starting anyway starts now", "alt", "now", [false]],
    ["cancel starts nothing", "cancel", "cancel", []],
  ] as const)("at a reached limit: %s", async (_n, choice, result, calls) => {
    setLiveUsage("w", atLimit(T14), "claude");
    const start = vi.fn();
    const gate = gateLimitStart(request(start));
    const asked = await answer(choice);
    expect(asked.confirmLabel).toMatch(/^Start when the limit resets/);
    expect(asked.altLabel).toBe("Start anyway");
    expect(asked.items?.[0]).toMatch(/^5-hour 100% · resets /);
    await expect(gate).resolves.toBe(result);
    expect(start.mock.calls.map((c) => c[0])).toEqual(calls);
    expect(scheduleOf("run:w")?.at).toBe(result === "later" ? T14 + 20_000 : undefined);
    if (result === "later") expect(titles()[0]).toMatch(/^Starts at /);
  });

  it("the waiting start runs with atReset once the limit has reset", async () => {
    setLiveUsage("w", atLimit(T14), "claude");
    const start = vi.fn();
    const gate = gateLimitStart(request(start));
    await answer("confirm");
    await gate;
    usageAnswers(null);
    await vi.advanceTimersByTimeAsync(T14 + 20_000 - Date.now());
    expect(start).toHaveBeenCalledWith(true);
    expect(scheduleOf("run:w")).toBeUndefined();
    expect(localStorage.getItem(SCHEDULES_KEY)).toBeNull();
  });
});

describe("waiting starts", () => {
  const wait = (run = vi.fn(), stillWanted?: () => boolean) =>
    scheduleAtReset({ key: "chat:c", workspaceId: "w", label: "This chat · Home", window: "five_hour", at: T14 + 20_000, run, stillWanted });

  it("a reset at 14:00 goes on at 14:00:20, put off at most three times while the account is still at a limit", async () => {
    vi.setSystemTime(T14 - 60_000);
    const run = vi.fn();
    wait(run);
    expect(JSON.parse(localStorage.getItem(SCHEDULES_KEY)!)).toEqual([{ label: "This chat · Home", workspaceId: "w", at: T14 + 20_000 }]);
    const resets = [1, 2, 3, 4].map((h) => T14 + h * 3600_000);
    usageAnswers(...resets);
    await vi.advanceTimersByTimeAsync(80_000 - 1);
    expect(vi.mocked(invoke)).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(scheduleOf("chat:c")).toMatchObject({ at: resets[0] + 20_000, waits: 1 });
    expect(titles()).toEqual(["Still at a limit"]);
    expect(run).not.toHaveBeenCalled();
    for (const r of resets.slice(0, 3)) await vi.advanceTimersByTimeAsync(r + 20_000 - Date.now());
    expect(titles()).toEqual(["Still at a limit", "Still at a limit", "Still at a limit"]);
    expect(run).toHaveBeenCalledTimes(1);
    expect(scheduleOf("chat:c")).toBeUndefined();
  });

  it("a start no longer wanted is dropped by the 15 s sweep without running", async () => {
    let wanted = true;
    const run = vi.fn();
    wait(run, () => wanted);
    wanted = false;
    await vi.advanceTimersByTimeAsync(15_000);
    expect(scheduleOf("chat:c")).toBeUndefined();
    expect(run).not.toHaveBeenCalled();
  });

  it("a failing action is told as an error", async () => {
    vi.setSystemTime(T14 + 30_000);
    usageAnswers(null);
    wait(vi.fn().mockRejectedValue(new Error("chat gone")));
    await vi.advanceTimersByTimeAsync(0);
    const t = useToasts.getState().toasts[0];
    expect(t).toMatchObject({ kind: "error", title: "Couldn't start This chat · Home", body: "chat gone" });
  });

  it("after a restart the dropped starts are told once, and none are kept", async () => {
    localStorage.setItem(SCHEDULES_KEY, JSON.stringify([{ label: "This chat · Home", workspaceId: "w", at: 1 }, { label: "x".repeat(200), workspaceId: "v", at: 2 }, { label: "" }]));
    announceDroppedSchedules();
    announceDroppedSchedules();
    expect(localStorage.getItem(SCHEDULES_KEY)).toBeNull();
    await vi.advanceTimersByTimeAsync(1_499);
    expect(titles()).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    const toasts = useToasts.getState().toasts;
    expect(toasts).toHaveLength(1);
    expect(toasts[0].title).toBe("2 starts waiting for a limit to reset were dropped");
    expect(toasts[0].body).toBe(`Caldrow was closed before then — This chat · Home, ${"x".repeat(120)}. Start them again when you're ready.`);
    expect(limitsStore.getState().byWorkspace).toEqual({});
  });
});
