import { describe, expect, it } from "vitest";
import { age, duration, methodLabel, money, planLabel, tokens, windowName } from "./format";

describe("usage formats", () => {
  it.each([
    [123.4, "$123"],
    [9.5, "$9.50"],
    [100, "$100"],
    [0, "$0.00"],
  ])("money %s → %s", (n, s) => expect(money(n)).toBe(s));
  it.each([
    [1_234_567, "1.2M"],
    [12_345, "12k"],
    [999, "999"],
  ])("tokens %s → %s", (n, s) => expect(tokens(n)).toBe(s));
  it.each([
    [59, "59m"],
    [60, "1h"],
    [125, "2h 5m"],
    [48 * 60, "2d"],
  ])("duration %s min → %s", (m, s) => expect(duration(m)).toBe(s));
  it.each([
    [4, "just now"],
    [89, "89s ago"],
    [90, "2m ago"],
    [5400, "2h ago"],
  ])("age %s s → %s", (s, text) => expect(age(s)).toBe(text));
  it("labels plans, sign-in methods and windows", () => {
    expect(planLabel("MAX_5X")).toBe("Max 5×");
    expect(planLabel("enterprise")).toBe("enterprise");
    expect(planLabel(null)).toBe("");
    expect(methodLabel("")).toBe("Signed in");
    expect(methodLabel("some_new_way")).toBe("some new way");
    expect(windowName("model:Fable").long).toBe("weekly Fable limit");
    expect(windowName("seven_day_overage_included").long).toBe("weekly model limit");
    expect(windowName(null).short).toBe("Limit");
  });
});
