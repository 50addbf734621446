import { beforeEach, describe, expect, it } from "vitest";
import { chatSpendRecords, forgetAgentRun, recordTaskSpend, recordTurnSpend, resetSpend, spendMoney, taskSpendRecords } from "./spend";

beforeEach(() => {
  localStorage.clear();
  resetSpend();
});

const result = (cost: number, input: number, output: number, session = "s1") => ({
  session_id: session,
  total_cost_usd: cost,
  modelUsage: { "claude-opus-4": { inputTokens: input, outputTokens: output, cacheReadInputTokens: 0, cacheCreationInputTokens: 0, costUSD: cost } },
});

describe("spend records", () => {
  it("turns running totals into per-turn spend and adds them up per session", () => {
    expect(recordTurnSpend("c", result(0.5, 100, 10), 1)).toEqual({ input: 100, output: 10, cacheRead: 0, cacheWrite: 0, usd: 0.5 });
    expect(recordTurnSpend("c", result(0.75, 160, 30), 2)).toEqual({ input: 60, output: 20, cacheRead: 0, cacheWrite: 0, usd: 0.25 });
    expect(chatSpendRecords().s1).toEqual({ input: 160, output: 30, cacheRead: 0, cacheWrite: 0, usd: 0.75, turns: 2, since: 1, at: 2 });
    // A restarted agent counts from zero again: its totals are the turn.
    forgetAgentRun("c");
    expect(recordTurnSpend("c", result(0.1, 5, 5), 3)?.usd).toBe(0.1);
    expect(JSON.parse(localStorage.getItem("caldrow.chatSpend.v1")!).s1.turns).toBe(3);
  });

  it("uses the turn's usage without per-model figures, and records nothing for an empty turn", () => {
    const turn = recordTurnSpend("d", { session_id: "s2", usage: { input_tokens: 7, output_tokens: 3, cache_read_input_tokens: -1 } });
    expect(turn).toEqual({ input: 7, output: 3, cacheRead: 0, cacheWrite: 0, usd: 0 });
    expect(recordTurnSpend("d", { session_id: "s2", usage: {} })).toBeNull();
    expect(chatSpendRecords().s2.turns).toBe(1);
  });

  it("counts a task's runs by run id and drops damaged stored records", () => {
    localStorage.setItem("caldrow.taskSpend.v1", JSON.stringify({ bad: { input: 1 }, "w:9": { input: -1, output: 0, cacheRead: 0, cacheWrite: 0, usd: 0, runs: 1, lastRun: "r", at: 1 } }));
    const turn = { input: 1, output: 2, cacheRead: 0, cacheWrite: 0, usd: 0.01 };
    recordTaskSpend("w", "1", turn, "run-a", 1);
    recordTaskSpend("w", "1", turn, "run-a", 2);
    recordTaskSpend("w", "1", turn, "run-b", 3);
    expect(taskSpendRecords()).toEqual({ "w:1": { input: 3, output: 6, cacheRead: 0, cacheWrite: 0, usd: 0.03, runs: 2, lastRun: "run-b", at: 3 } });
  });

  it.each([
    [0, "$0"],
    [0.004, "< $0.01"],
    [4.561, "≈ $4.56"],
    [123.4, "≈ $123"],
  ])("money %s → %s", (usd, text) => expect(spendMoney(usd)).toBe(text));
});
