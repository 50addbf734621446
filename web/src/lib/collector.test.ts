import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { DELAY_MS, MIN_GAP_MS, collectSoon, resetCollector } from "./collector";

let collections: number[];

beforeEach(() => {
  vi.useFakeTimers();
  collections = [];
  window.__CALDROW_COLLECT__ = () => collections.push(Date.now());
  resetCollector();
});
afterEach(() => {
  resetCollector();
  delete window.__CALDROW_COLLECT__;
  vi.useRealTimers();
});

// Release times in ms from the start, and the collection times they must give.
it.each([
  { case: "one release", releases: [0], collections: [DELAY_MS] },
  { case: "releases in a row share one", releases: [0, 100, DELAY_MS - 1], collections: [DELAY_MS] },
  { case: "a release soon after a collection waits for the gap", releases: [0, DELAY_MS + 1], collections: [DELAY_MS, DELAY_MS + MIN_GAP_MS] },
  { case: "a release long after runs after the delay", releases: [0, 60_000], collections: [DELAY_MS, 60_000 + DELAY_MS] },
  { case: "a steady stream collects once a gap", releases: Array.from({ length: 40 }, (_, k) => k * 1_000), collections: [0, 1, 2, 3].map((k) => DELAY_MS + k * MIN_GAP_MS) },
])("$case", async ({ releases, collections: expected }) => {
  const start = Date.now();
  for (const at of releases) {
    await vi.advanceTimersByTimeAsync(start + at - Date.now());
    collectSoon();
  }
  await vi.advanceTimersByTimeAsync(start + 100_000 - Date.now());
  expect(collections.map((t) => t - start)).toEqual(expected);
});

it("does nothing where the web process offers no collection", async () => {
  delete window.__CALDROW_COLLECT__;
  collectSoon();
  expect(vi.getTimerCount()).toBe(0);
});
