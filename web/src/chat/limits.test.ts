import { describe, expect, it } from "vitest";
import { hitFromInfo, hitFromMessage, hitFromText, limitBanner, limitMessage, mergeHits, parseResetTime, waitText } from "./limits";

// Local times: the page reads reset times in its own zone.
const at = (h: number, m = 0, day = 10, month = 5, year = 2026) => new Date(year, month, day, h, m).getTime();
const sec = (ms: number) => Math.floor(ms / 1000);

describe("recognising a hit", () => {
  it.each([
    ["rejected", { status: "rejected", rateLimitType: "five_hour", resetsAt: 1234.7 }, { window: "five_hour", resetsAt: 1234, overage: null }],
    ["covered by extra usage", { status: "rejected", isUsingOverage: true }, null],
    ["allowed", { status: "allowed" }, null],
    ["with overage facts", { status: "rejected", overageStatus: "rejected", overageDisabledReason: "out_of_credits" }, { window: null, resetsAt: null, overage: { status: "rejected", reason: "out_of_credits", using: false } }],
    ["not an object", "rejected", null],
  ])("from a rate-limit record: %s", (_n, info, hit) => {
    expect(hitFromInfo(info)).toEqual(hit);
  });

  it.each([
    ["Claude AI usage limit reached|1767225600", { window: null, resetsAt: 1767225600 }],
    ["You've hit your session limit", { window: "five_hour" }],
    ["You’ve reached your weekly limit", { window: "seven_day" }],
    ["You've hit your Opus limit", { window: "seven_day_opus" }],
    ["You've hit your Fable3.5 limit", { window: "seven_day_overage_included", model: "Fable3.5" }],
    ["You've hit your monthly spend limit", { window: "overage" }],
    ["You've hit your limit", { window: null }],
    ["You're out of extra usage", { window: "overage" }],
    ["Weekly limit reached", { window: "seven_day" }],
    ["5-hour limit reached", { window: "five_hour" }],
    ["You've hit your fast limit", null],
    ["Something else broke", null],
  ])("from text %j", (text, expected) => {
    const hit = hitFromText(text, null);
    if (expected === null) expect(hit).toBeNull();
    else expect(hit).toMatchObject(expected);
  });

  it("an api_error code alone is a hit without window", () => {
    expect(hitFromMessage({ api_error: "usage_limit_reached" }, "odd", null)).toEqual({ window: null, resetsAt: null });
    expect(hitFromMessage({ api_error_params: { rate_limit_info: { status: "rejected", resetsAt: 99 } } }, "You've hit your weekly limit", null)).toMatchObject({
      window: "seven_day",
      resetsAt: 99,
    });
  });
});

describe("reset times", () => {
  it.each([
    ["resets 3pm", at(14), at(15)],
    ["resets 3pm", at(15, 10), at(15, 0, 11)],
    ["resets 3:30 pm", at(15, 28), at(15, 30)],
    ["resets Jun 12, 9am", at(14), at(9, 0, 12)],
    ["resets Jan 2, 9am", at(14, 0, 10, 11), at(9, 0, 2, 0, 2027)],
    ["resets Jun 12, 2025, 9am", at(14), at(9, 0, 12, 5, 2025)],
  ])("%s read at %d", (text, now, expected) => {
    expect(parseResetTime(`You've hit your session limit · ${text}`, now)).toBe(sec(expected));
  });

  it("a reset in another named time zone is not taken", () => {
    const zone = Intl.DateTimeFormat().resolvedOptions().timeZone;
    const other = zone === "Asia/Tokyo" ? "Europe/Paris" : "Asia/Tokyo";
    expect(hitFromText(`You've hit your session limit · resets 3pm (${other})`, at(14))?.resetsAt).toBeNull();
    expect(hitFromText(`You've hit your session limit · resets 3pm (${zone})`, at(14))?.resetsAt).toBe(sec(at(15)));
  });
});

describe("merging", () => {
  it.each([
    [null, { window: "five_hour", resetsAt: 1 }, { window: "five_hour", resetsAt: 1 }],
    [{ window: null, resetsAt: 5 }, { window: "five_hour", resetsAt: 1 }, { window: "five_hour", resetsAt: 5 }],
    [{ window: "five_hour", resetsAt: null }, { window: "seven_day", resetsAt: 1 }, { window: "five_hour", resetsAt: null }],
    [{ window: null, resetsAt: null, replayed: true }, { window: "seven_day", resetsAt: 2 }, { window: "seven_day", resetsAt: 2, replayed: true }],
  ])("%j with %j", (a, b, out) => {
    expect(mergeHits(a, b)).toEqual(out);
  });
});

describe("wording", () => {
  const now = at(14);
  it.each([
    [{ window: "seven_day_opus", resetsAt: sec(at(16)) }, /^You've reached your weekly Opus limit\. Claude can answer again at .+ \(in 2 h\)\.$/],
    [{ window: "seven_day_opus", resetsAt: sec(at(12)), replayed: true }, /^You'd reached your weekly Opus limit here\. It has reset since\.$/],
    [{ window: null, resetsAt: null, replayed: true }, /^You'd reached your usage limit here\.$/],
    [{ window: "five_hour", resetsAt: null }, /^You've reached your 5-hour limit\. Claude can answer again once it resets\.$/],
    [{ window: "five_hour", resetsAt: null, overage: { status: null, reason: "org_level_disabled", using: false } }, /resets\. Your organization has extra usage turned off\.$/],
    [{ window: "five_hour", resetsAt: null, overage: { status: "allowed", reason: null, using: false } }, /Extra usage is on, so Claude keeps answering on it until then\.$/],
  ])("message %#", (hit, re) => {
    expect(limitMessage(hit, now)).toMatch(re);
  });

  it("says extra usage is used up in messages, and decides it from the record in the banner", () => {
    const hit = { window: "seven_day", resetsAt: null };
    const extra = { is_enabled: true, monthly_limit: 50, used_credits: 10, utilization: 20 };
    expect(limitMessage(hit, now, extra)).toMatch(/used up too\.$/);
    expect(limitBanner(hit, now, extra)).toBe("Weekly limit reached — Claude can answer again once it resets. Extra usage is on — messages use it until then.");
    expect(limitBanner({ window: "five_hour", resetsAt: sec(now) + 90 * 60 }, now)).toMatch(/^5-hour limit reached — Claude can answer again at .+ \(in 1 h 30 min\)\.$/);
  });

  it.each([
    [30_000, "under a minute"],
    [5 * 60_000, "5 min"],
    [2 * 3600_000, "2 h"],
    [(2 * 60 + 5) * 60_000, "2 h 5 min"],
    [72 * 3600_000, "3 days"],
  ])("waits %d ms as %s", (ms, text) => expect(waitText(ms)).toBe(text));
});
