import { describe, expect, it } from "vitest";
import { activeDuration, activityStep, isActive, type ActivityState } from "./activityPoll";

const T0 = Date.UTC(2026, 0, 1);

// Feeds a run of polls (active or not, every 4 s from t = 0) and collects the notices.
function run(pattern: boolean[], start?: ActivityState) {
  let state = start;
  const notices: { at: number; body: string }[] = [];
  pattern.forEach((active, i) => {
    const step = activityStep(state, active, "Web", T0 + i * 4000);
    state = step.state;
    if (step.notice) notices.push({ at: i * 4000, body: step.notice.body });
  });
  return notices;
}

const repeat = (active: boolean, n: number) => Array<boolean>(n).fill(active);

describe("finished notice", () => {
  it("stays quiet after 40 s of work, announces after 52 s", () => {
    expect(run([...repeat(true, 11), false])).toEqual([]);
    expect(run([...repeat(true, 13), false])).toEqual([
      { at: 52000, body: "Idle now (was active for 52s). Click the workspace to check the result." },
    ]);
  });

  it("does not announce a second stop within a minute of the first", () => {
    const twice = [...repeat(true, 13), false, ...repeat(true, 13), false];
    expect(run(twice).map((n) => n.at)).toEqual([52000]);
    const later = [...repeat(true, 13), false, ...repeat(false, 3), ...repeat(true, 13), false];
    expect(run(later)).toHaveLength(2);
  });

  it("reads activity from the status line's age and words durations", () => {
    const reading = (available: boolean, at: number | null) => ({ available, last_updated_at: at }) as never;
    expect(isActive(reading(true, 100), 130_000)).toBe(true);
    expect(isActive(reading(true, 100), 131_000)).toBe(false);
    expect(isActive(reading(false, 100), 100_000)).toBe(false);
    expect(isActive(null, 0)).toBe(false);
    expect(activeDuration(125_000)).toBe("2m 05s");
    expect(activeDuration(45_000)).toBe("45s");
  });
});
