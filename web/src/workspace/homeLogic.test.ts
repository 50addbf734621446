import { describe, expect, it } from "vitest";
import { chatActivityLines, liveEntries, liveHead, mergeCustomOrder, rangeBetween, summaryLine, visibleChips } from "./homeLogic";
import type { ChatModel } from "../chat/model";

const g = ["a", "b", "c", "d", "e", "f", "g", "h"];
const ws = (id: string, position: number) => ({ id, name: id, agent: "", color: "", created_at: 0, position });

describe("home rules", () => {
  it("with 8 groups and the 8th selected, shows the first 5, then the 8th, and +2", () => {
    expect(visibleChips(g, "h")).toEqual({ shown: ["a", "b", "c", "d", "e", "h"], more: ["f", "g"] });
    expect(visibleChips(g, "b").shown).toEqual(["a", "b", "c", "d", "e", "f"]);
    expect(visibleChips(["x"], null)).toEqual({ shown: ["x"], more: [] });
  });

  it("refills the positions of the shown rows with their new order", () => {
    const all = [ws("a", 1), ws("b", 2), ws("c", 3), ws("d", 4)];
    expect(mergeCustomOrder(all, ["d", "b"])).toEqual(["a", "d", "c", "b"]);
  });

  it("selects ranges in list order", () => {
    expect(rangeBetween(["a", "b", "c", "d"], "d", "b")).toEqual(["b", "c", "d"]);
    expect(rangeBetween(["a"], "x", "a")).toEqual(["a"]);
  });
});

describe("what is running now", () => {
  it.each<[string, ("working" | "waiting" | "idle" | "done")[], string]>([
    ["nothing", ["idle", "done"], "Nothing running right now — start a task, or pick up where you left off."],
    ["one working", ["working", "idle"], "1 agent working"],
    ["working and waiting", ["working", "waiting", "working", "waiting", "waiting"], "2 agents working · 3 waiting on you"],
    ["only waiting", ["waiting"], "1 waiting on you"],
  ])("the line under the greeting: %s", (_what, states, line) => expect(summaryLine(states)).toBe(line));

  it("lists waiting sessions first, at most six, and heads them with the counts", () => {
    const e = (id: string, state: "working" | "waiting" | "idle") => ({ id, state });
    const entries = [e("a", "working"), e("b", "idle"), e("c", "waiting"), e("d", "working"), e("f", "working"), e("g", "working"), e("h", "working"), e("i", "waiting")];
    const live = liveEntries(entries);
    expect(live.map((x) => x.id)).toEqual(["c", "i", "a", "d", "f", "g"]);
    expect(liveHead(live)).toEqual({ agents: "6 agents", waiting: "2 waiting" });
    expect(liveHead([e("c", "waiting")])).toEqual({ agents: "1 agent", waiting: null });
  });

  it("renders a chat's latest items as one line each and keeps the last three", () => {
    const model: Pick<ChatModel, "items" | "tools"> = {
      items: [
        { kind: "user", id: "u", text: "fix the build\nplease", images: 0 },
        { kind: "text", id: "t", text: "\nLooking at it.\nMore.", streaming: false },
        { kind: "tool", id: "k1" },
        { kind: "tool", id: "k2" },
        { kind: "notice", id: "n", text: "Interrupted", tone: "info" },
      ],
      tools: {
        k1: { id: "k1", name: "Bash", input: { command: "npm test\n" }, status: "done", parentId: null },
        k2: { id: "k2", name: "Edit", input: { file_path: "/p/src/app.ts" }, status: "running", parentId: null },
      },
    };
    expect(chatActivityLines(model)).toEqual(["$ npm test", "Edit app.ts", "Interrupted"]);
    expect(chatActivityLines(model, 5)).toEqual(["› fix the build", "Looking at it.", "$ npm test", "Edit app.ts", "Interrupted"]);
  });
});
