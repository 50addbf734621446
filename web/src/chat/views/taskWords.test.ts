import { describe, expect, it } from "vitest";
import { INITIAL_CHAT, newTask, type BackgroundTask, type ChatModel, type TaskStep } from "../model";
import { sizeText, stepsText, taskElapsed, taskFacts, taskKind, taskLabel, tokensText } from "./taskWords";

const task = (fields: Partial<BackgroundTask>): BackgroundTask => newTask("t1", { background: true, ...fields });

describe("task kinds and labels", () => {
  it.each<[string | null, string | null, string]>([
    ["local_bash", null, "shell"],
    ["monitor", "Agent", "shell"],
    ["local_agent", "Bash", "agent"],
    [null, "Bash", "shell"],
    [null, "Task", "agent"],
    [null, "Agent", "agent"],
    [null, "Read", "other"],
    ["remote_agent", "Agent", "other"],
  ])("type %s started by %s is %s", (type, tool, want) => expect(taskKind(task({ type }), tool)).toBe(want));

  it("labels a task by its command, else its description, else its kind", () => {
    const chat: ChatModel = {
      ...INITIAL_CHAT,
      tools: {
        b: { id: "b", name: "Bash", input: { command: "npm test" }, status: "done", parentId: null },
        a: { id: "a", name: "Agent", input: { prompt: "look" }, status: "done", parentId: null },
      },
    };
    expect(taskLabel(task({ toolUseId: "b", description: "tests" }), chat)).toBe("npm test");
    expect(taskLabel(task({ toolUseId: "a", description: "Find the bug" }), chat)).toBe("Find the bug");
    expect(taskLabel(task({ toolUseId: "a" }), chat)).toBe("Subagent");
    expect(taskLabel(task({}), chat)).toBe("Background task");
  });
});

describe("times, sizes and counts", () => {
  it.each([
    [0, "0s"],
    [59_999, "59s"],
    [60_000, "1m 00s"],
    [185_000, "3m 05s"],
    [3_599_000, "59m 59s"],
    [3_720_000, "1h 02m"],
  ])("elapsed %d ms → %s", (ms, want) => expect(taskElapsed(ms)).toBe(want));

  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "2 KB"],
    [524_288, "512 KB"],
    [1024 * 1024, "1.0 MB"],
    [2 * 1024 * 1024, "2.0 MB"],
    [9.96 * 1024 * 1024, "10.0 MB"],
    [10 * 1024 * 1024, "10 MB"],
    [12.6 * 1024 * 1024, "13 MB"],
  ])("size %d → %s", (n, want) => expect(sizeText(n)).toBe(want));

  it.each([
    [1, "1 token"],
    [999, "999 tokens"],
    [1000, "1.0k tokens"],
    [12_345, "12.3k tokens"],
    [100_000, "100k tokens"],
    [123_456, "123k tokens"],
  ])("tokens %d → %s", (n, want) => expect(tokensText(n)).toBe(want));

  it.each<[string, Partial<BackgroundTask>, "shell" | "agent", string]>([
    ["a live agent counts to now", { startedAt: 0, usage: { toolUses: 1, tokens: 1, durationMs: 0 } }, "agent", "1m 30s · 1 tool use · 1 token"],
    ["an ended agent counts to its end", { startedAt: 0, endedAt: 5000, usage: { toolUses: 3, tokens: 4500, durationMs: 0 } }, "agent", "5s · 3 tool uses · 4.5k tokens"],
    ["a shell command shows no usage", { startedAt: 0, usage: { toolUses: 3, tokens: 4500, durationMs: 0 } }, "shell", "1m 30s"],
    ["no start, no usage", {}, "agent", ""],
  ])("facts: %s", (_, fields, kind, want) => expect(taskFacts(task(fields), kind, 90_000)).toBe(want));
});

it("copies steps as time, two spaces, the tool and the text", () => {
  const steps: TaskStep[] = [
    { tool: "Read", text: "Reading the config", at: 2000, uses: 1 },
    { tool: "Grep", text: null, at: 65_000, uses: 2 },
    { tool: null, text: "Thinking", at: null, uses: null },
  ];
  expect(stepsText(steps)).toBe("2s  Read · Reading the config\n1m 05s  Using Grep\n  Thinking");
});
