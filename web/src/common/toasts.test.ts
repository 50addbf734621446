import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { toast, useToasts } from "./toasts";

beforeEach(() => vi.useFakeTimers());
afterEach(() => {
  useToasts.getState().clear();
  vi.useRealTimers();
});

const titles = () => useToasts.getState().toasts.map((t) => t.title);

describe("toasts", () => {
  it("errors stay 5 s, others 3 s, zero until dismissed", () => {
    toast.info("a");
    toast.error("b");
    toast.push({ kind: "warning", title: "c", duration: 0 });
    expect(useToasts.getState().toasts[0].id).toMatch(/^t-[0-9a-z]+-\d+$/);
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual(["b", "c"]);
    vi.advanceTimersByTime(2000);
    expect(titles()).toEqual(["c"]);
    vi.advanceTimersByTime(60000);
    expect(titles()).toEqual(["c"]);
  });

  it("hovering holds the timers and leaving gives at least 1.5 s more", () => {
    toast.info("a");
    vi.advanceTimersByTime(2900);
    useToasts.getState().pause();
    vi.advanceTimersByTime(10000);
    expect(titles()).toEqual(["a"]);
    useToasts.getState().resume();
    vi.advanceTimersByTime(1499);
    expect(titles()).toEqual(["a"]);
    vi.advanceTimersByTime(1);
    expect(titles()).toEqual([]);
  });

  it("a toast pushed while held waits for the release", () => {
    useToasts.getState().pause();
    toast.success("x");
    vi.advanceTimersByTime(10000);
    expect(titles()).toEqual(["x"]);
    useToasts.getState().resume();
    vi.advanceTimersByTime(3000);
    expect(titles()).toEqual([]);
  });
});
