import { describe, expect, it } from "vitest";
import { buildBlocks, editView, keepBlocks, rebuildBlocks, todoList, todoProgress, todoSummary, toolCategory } from "./transcript";
import type { ViewItem, ViewToolCall } from "./types";

const call = (id: string, name: string, input: Record<string, unknown> = {}, extra: Partial<ViewToolCall> = {}): ViewToolCall => ({ id, name, input, status: "done", parentId: null, ...extra });

function chat(entries: Array<ViewToolCall | string>) {
  const items: ViewItem[] = [];
  const tools: Record<string, ViewToolCall> = {};
  entries.forEach((e, i) => {
    if (typeof e === "string") items.push({ kind: "text", id: `t${i}`, text: e, streaming: false });
    else {
      tools[e.id] = e;
      items.push({ kind: "tool", id: e.id });
    }
  });
  return buildBlocks(items, tools);
}

describe("tool blocks", () => {
  it("groups runs of one groupable category and keeps the others apart", () => {
    const blocks = chat([call("a", "Read"), call("b", "Read"), call("c", "Read"), "text", call("d", "Grep"), call("e", "Grep"), call("q1", "AskUserQuestion"), call("q2", "AskUserQuestion")]);
    expect(blocks.map((b) => (b.kind === "tools" ? `${b.category}x${b.tools.length}` : b.kind))).toEqual(["explorex3", "text", "explorex2", "questionx1", "questionx1"]);
  });
  it("skips tool items whose call is unknown and names the board tools", () => {
    expect(buildBlocks([{ kind: "tool", id: "gone" }], {})).toEqual([]);
    expect(toolCategory("mcp__caldrow__update_task")).toBe("board");
    expect(toolCategory("mcp__github__create_issue")).toBe("other");
  });
});

describe("rebuilt blocks", () => {
  it("keep the identity of the blocks that did not change and give the changed ones new ones", () => {
    const items: ViewItem[] = [
      { kind: "user", id: "u1", text: "go", images: 0 },
      { kind: "tool", id: "a" },
      { kind: "tool", id: "b" },
      { kind: "text", id: "t1", text: "Hel", streaming: true },
    ];
    const tools = { a: call("a", "Read"), b: call("b", "Read") };
    const before = buildBlocks(items, tools);
    const streamed = keepBlocks(before, buildBlocks([...items.slice(0, 3), { ...items[3], text: "Hello" } as ViewItem], tools));
    expect(streamed.slice(0, 2)).toEqual(before.slice(0, 2));
    expect(streamed[0]).toBe(before[0]);
    expect(streamed[1]).toBe(before[1]);
    expect(streamed[2]).not.toBe(before[2]);
    const finished = keepBlocks(streamed, buildBlocks(items, { ...tools, b: { ...tools.b, status: "error" } }));
    expect(finished[0]).toBe(streamed[0]);
    expect(finished[1]).not.toBe(streamed[1]);
    expect(finished[1]).toMatchObject({ kind: "tools", tools: [tools.a, { id: "b", status: "error" }] });
  });
});

describe("blocks built again after a change", () => {
  const u = (id: string): ViewItem => ({ kind: "user", id, text: id, images: 0 });
  const t = (id: string, text = id): ViewItem => ({ kind: "text", id, text, streaming: false });
  const tool = (id: string): ViewItem => ({ kind: "tool", id });
  const tools = { r1: call("r1", "Read"), r2: call("r2", "Read"), b1: call("b1", "Bash"), r3: call("r3", "Read") };
  const base = [u("u1"), tool("r1"), t("t1"), u("u2"), tool("r2")];
  const cases: Array<[string, ViewItem[], Record<string, ViewToolCall>]> = [
    ["a streamed text grows", [...base.slice(0, 2), t("t1", "t1 more"), ...base.slice(3)], tools],
    ["a call joins the last group", [...base, tool("r3")], tools],
    ["a call of another kind follows", [...base, tool("b1"), tool("r3")], tools],
    ["an unknown call is skipped", [...base, tool("gone"), t("t9")], tools],
    ["an item is dropped", [base[0], ...base.slice(2)], tools],
    ["a call's result comes in", base, { ...tools, r2: { ...tools.r2, status: "error" } }],
    ["the conversation is cleared", [t("n1")], tools],
  ];
  it.each(cases)("match a fresh build when %s, and keep untouched blocks", (_name, items, after) => {
    const prev = rebuildBlocks(null, base, tools);
    const next = rebuildBlocks(prev, items, after);
    expect(next.blocks).toEqual(buildBlocks(items, after));
    expect(buildBlocks(base, tools)).toEqual(prev.blocks);
    next.blocks.forEach((b, i) => {
      if (b.kind !== "tools" && prev.blocks[i]?.kind === b.kind && "item" in prev.blocks[i] && (prev.blocks[i] as { item: ViewItem }).item === b.item) expect(b).toBe(prev.blocks[i]);
    });
    expect(rebuildBlocks(next, items, after)).toBe(next);
  });
});

describe("edit view", () => {
  it("numbers a written file as additions and counts it as created", () => {
    const v = editView(call("w", "Write", { file_path: "/p/a.txt", content: "one\ntwo\nthree\n" }));
    expect(v.lines.map((l) => `${l.sign}${l.newNo}`)).toEqual(["+1", "+2", "+3"]);
    expect(v).toMatchObject({ path: "/p/a.txt", adds: 3, dels: 0, created: true });
  });
  it("shows an edit without a patch as unnumbered removals then additions", () => {
    const v = editView(call("e", "Edit", { file_path: "f", old_string: "a\nb", new_string: "c" }));
    expect(v.lines).toEqual([
      { sign: "-", text: "a", oldNo: null, newNo: null },
      { sign: "-", text: "b", oldNo: null, newNo: null },
      { sign: "+", text: "c", oldNo: null, newNo: null },
    ]);
    expect(v.created).toBe(false);
  });
  it("reads the hunks of a structured patch", () => {
    const v = editView(call("p", "Edit", {}, { structured: { filePath: "/x", structuredPatch: [{ oldStart: 10, newStart: 12, lines: [" ctx", "-old", "+new", "\\ No newline", "bare"] }] } }));
    expect(v.lines.map((l) => [l.sign, l.text, l.oldNo, l.newNo])).toEqual([
      [" ", "ctx", 10, 12],
      ["-", "old", 11, null],
      ["+", "new", null, 13],
      [" ", "bare", 12, 14],
    ]);
    expect(v.path).toBe("/x");
  });
});

describe("todo list", () => {
  it("folds TodoWrite and TaskUpdate", () => {
    const list = todoList([
      call("1", "TodoWrite", { todos: [{ content: "a", status: "pending" }, { content: "b", status: "weird" }, { content: "  " }] }),
      call("2", "TaskUpdate", { taskId: "2", status: "completed" }),
    ])!;
    expect(list.map((t) => [t.id, t.status])).toEqual([["1", "pending"], ["2", "completed"]]);
    expect(todoProgress(list)).toEqual({ done: 1, total: 2, pct: 50 });
  });
  it("takes ids of created tasks from the result, the output, else the call", () => {
    const list = todoList([
      call("c1", "TaskCreate", { subject: "x" }, { output: "Created Task #7 ok" }),
      call("c2", "TaskCreate", { subject: "y" }),
      call("c3", "TaskCreate", { description: "z" }, { structured: { task: { id: 12 } } }),
    ])!;
    expect(list.map((t) => t.id)).toEqual(["7", "?c2", "12"]);
  });
  it("ignores failed calls and needs a list before updates", () => {
    expect(todoList([call("1", "TodoWrite", { todos: [{ content: "a" }] }, { status: "error" })])).toBeNull();
    expect(todoList([call("1", "TaskUpdate", { taskId: "1", status: "completed" })])).toBeNull();
  });
  it("summarises earlier todo blocks", () => {
    expect(todoSummary([call("1", "TaskCreate", { subject: "a" }), call("2", "TaskUpdate", { status: "completed" }), call("3", "TaskUpdate", { subject: "b" })])).toBe("Added 1 task, completed 1, updated 1");
    expect(todoSummary([call("1", "TaskList")])).toBe("Checked the plan");
  });
});
