import { afterEach, describe, expect, it, vi } from "vitest";
import { renderHook } from "@testing-library/react";
import { installFakeBridge } from "../test/fakeBridge";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { activeDuration, activityStep, isActive, useClaudeActivityPoll, type ActivityState } from "./activityPoll";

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

describe("the poll", () => {
  afterEach(() => {
    vi.useRealTimers();
    resetWorkspaceStateForTests();
  });

  it("asks once per round for the workspaces with open sessions, and reads a workspace left out of the answer as quiet", async () => {
    vi.useFakeTimers();
    vi.setSystemTime(T0);
    let writing = true;
    const bridge = installFakeBridge({
      claude_status_read_all: () => (writing ? { a: { available: true, last_updated_at: Math.floor(Date.now() / 1000) } } : {}),
    });
    const ws = (id: string) => ({ id, name: id.toUpperCase(), agent: "shell", color: "#fff", created_at: 0 });
    useWorkspaceState.setState({
      workspaces: [ws("a"), ws("b"), ws("c")],
      sessions: [
        { id: "s1", workspaceId: "a", createdAt: 0 },
        { id: "s2", workspaceId: "b", createdAt: 0 },
        { id: "s3", workspaceId: "b", createdAt: 1 },
      ],
    });
    const notify = vi.fn();
    const { unmount } = renderHook(() => useClaudeActivityPoll(notify));

    await vi.advanceTimersByTimeAsync(52_000);
    const rounds = bridge.callsOf("claude_status_read_all");
    expect(rounds.length).toBeGreaterThanOrEqual(13);
    expect(rounds.every((args) => JSON.stringify(args) === JSON.stringify({ workspaceIds: ["a", "b"] }))).toBe(true);
    expect(bridge.callsOf("claude_status_read")).toEqual([]);
    expect(notify).not.toHaveBeenCalled();

    // The agent stops writing: its workspace drops out of the answer, and the finished notice comes.
    writing = false;
    await vi.advanceTimersByTimeAsync(34_000);
    expect(notify).toHaveBeenCalledTimes(1);
    expect(notify.mock.calls[0][0].title).toBe("Claude finished · A");
    expect(notify.mock.calls[0][1]).toBe("a");
    unmount();
  });
});
