import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { every } from "./pageClock";

beforeEach(() => {
  vi.useFakeTimers();
  // Not on any grid point, as a real clock rarely is.
  vi.setSystemTime(1_700_000_001_234);
});
afterEach(() => vi.useRealTimers());

it("runs each job on its own period, sharing one wake where periods meet", async () => {
  const runs: Record<string, number[]> = { four: [], five: [], ten: [] };
  const wakes = new Set<number>();
  const job = (name: string) => () => {
    runs[name].push(Date.now());
    wakes.add(Date.now());
  };
  const stops = [every(4_000, job("four")), every(5_000, job("five")), every(10_000, job("ten"))];
  const start = Date.now();
  await vi.advanceTimersByTimeAsync(40_000);

  for (const [name, period] of [["four", 4_000], ["five", 5_000], ["ten", 10_000]] as const) {
    const times = runs[name];
    expect(times.length).toBe(Math.floor((start + 40_000) / period) - Math.floor(start / period));
    expect(times.every((t) => t % period === 0)).toBe(true);
    expect(times.slice(1).map((t, i) => t - times[i])).toEqual(new Array(times.length - 1).fill(period));
    expect(times[0] - start).toBeLessThanOrEqual(period);
  }
  // One wake per distinct grid point: 10 + 8 + 4 runs in 16 wakes.
  expect(wakes.size).toBe(new Set([...runs.four, ...runs.five, ...runs.ten]).size);
  expect(wakes.size).toBeLessThan(runs.four.length + runs.five.length + runs.ten.length);

  for (const stop of stops) stop();
  expect(vi.getTimerCount()).toBe(0);
});

it("stops a job at once, keeps the others going past a job that throws, and lets a job stop itself", async () => {
  const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
  let kept = 0;
  let stopped = 0;
  let once = 0;
  const stopBroken = every(1_000, () => {
    throw new Error("broken");
  });
  const stopKept = every(1_000, () => kept++);
  const stop = every(1_000, () => stopped++);
  const stopSelf: () => void = every(1_000, () => {
    once++;
    stopSelf();
  });
  await vi.advanceTimersByTimeAsync(1_000);
  stop();
  await vi.advanceTimersByTimeAsync(3_000);
  expect({ kept, stopped, once }).toEqual({ kept: 4, stopped: 1, once: 1 });
  expect(error).toHaveBeenCalled();
  stopBroken();
  stopKept();
  expect(vi.getTimerCount()).toBe(0);
  error.mockRestore();
});
