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

it("holds jobs while the window is in the background, runs each missed one once on return, and keeps those made to run there", async () => {
  const runs = { held: [] as number[], kept: [] as number[] };
  const stops = [every(1_000, () => runs.held.push(Date.now())), every(1_000, () => runs.kept.push(Date.now()), { whileAway: true })];
  await vi.advanceTimersByTimeAsync(1_000);
  expect(runs).toEqual({ held: [expect.any(Number)], kept: [expect.any(Number)] });

  window.dispatchEvent(new Event("blur"));
  expect(document.documentElement.hasAttribute("data-away")).toBe(true);
  await vi.advanceTimersByTimeAsync(5_000);
  expect(runs.held).toHaveLength(1);
  expect(runs.kept).toHaveLength(6);

  const back = Date.now() + 300;
  await vi.advanceTimersByTimeAsync(300);
  window.dispatchEvent(new Event("focus"));
  expect(document.documentElement.hasAttribute("data-away")).toBe(false);
  await vi.advanceTimersByTimeAsync(0);
  // Once at return, not once per missed second; then on its grid again.
  expect(runs.held).toEqual([runs.held[0], back]);
  await vi.advanceTimersByTimeAsync(2_000);
  expect(runs.held.slice(2).every((t) => t % 1_000 === 0)).toBe(true);
  expect(runs.held).toHaveLength(4);

  for (const stop of stops) stop();
  expect(vi.getTimerCount()).toBe(0);
});

it("holds jobs while the page is hidden", async () => {
  let runs = 0;
  const stop = every(1_000, () => runs++);
  const hidden = vi.spyOn(document, "visibilityState", "get").mockReturnValue("hidden");
  document.dispatchEvent(new Event("visibilitychange"));
  await vi.advanceTimersByTimeAsync(3_000);
  expect(runs).toBe(0);
  hidden.mockRestore();
  document.dispatchEvent(new Event("visibilitychange"));
  await vi.advanceTimersByTimeAsync(0);
  expect(runs).toBe(1);
  stop();
});
