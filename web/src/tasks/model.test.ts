import { describe, expect, it } from "vitest";
import {
  addTask,
  agoPhrase,
  agoText,
  boardJson,
  editTask,
  emptyBoard,
  filterTasks,
  findTask,
  insertTask,
  parseBoard,
  removeTask,
  removedTaskIds,
  stampEventAuthor,
  taskLine,
  taskMarkdown,
  type Board,
} from "./model";

const NOW = "2026-05-01T10:00:00.000Z";

function boardOf(...titles: string[]): Board {
  let b = emptyBoard();
  for (const t of titles) b = addTask(b, { title: t }, "you", NOW).board;
  return b;
}

describe("parseBoard", () => {
  it("reads nothing as an empty board and refuses what isn't a board", () => {
    expect(parseBoard(null)).toEqual(emptyBoard());
    expect(parseBoard("")).toEqual(emptyBoard());
    for (const [text, error] of [
      ["{", "tasks.json isn't valid JSON"],
      ["[]", "tasks.json isn't a task board"],
      ['{"version":2,"tasks":[]}', "tasks.json was written by a newer Caldrow — update to change it"],
      ['{"tasks":{}}', "tasks.json isn't a task board (its tasks aren't a list)"],
    ]) {
      expect(() => parseBoard(text), text).toThrow(error);
    }
  });

  it("keeps the first of two ids and the older of two numbers", () => {
    const b = parseBoard(
      JSON.stringify({
        tasks: [
          { id: "a", num: 3, title: "older", createdAt: "2026-01-01" },
          { id: "a", num: 3, title: "newer", createdAt: "2026-02-01" },
          { id: "c", num: 5, title: "five", createdAt: "2026-01-05" },
          "not a task",
        ],
      }),
    );
    expect(b.tasks.map((t) => t.title)).toEqual(["older", "newer", "five"]);
    expect(b.tasks[0].id).toBe("a");
    expect(b.tasks[1].id).not.toBe("a");
    expect(b.tasks.map((t) => t.num)).toEqual([3, 6, 5]);
    expect(b.nextNum).toBe(7);
  });

  it("normalises fields, keeps unknown members and reads a low stored nextNum past the highest", () => {
    const b = parseBoard(
      JSON.stringify({
        nextNum: 2,
        extra: "kept",
        broken: [{ file: ".caldrow/tasks/x.json" }, { nope: 1 }],
        tasks: [{ id: "t1", num: 5, title: "two\n  lines", status: "weird", kind: "bug", blockedReason: "", custom: 1, events: [{ at: "x", text: "ok", by: "bot", who: "w".repeat(90) }, { text: "no time" }] }],
      }),
    );
    const t = b.tasks[0];
    expect(b.nextNum).toBe(6);
    expect(b.extra).toBe("kept");
    expect(b.broken).toEqual([{ file: ".caldrow/tasks/x.json", error: "can't be read" }]);
    expect(t).toMatchObject({ title: "two lines", status: "todo", kind: "bug", priority: "medium", createdBy: "you", custom: 1, createdAt: "1970-01-01T00:00:00.000Z" });
    expect(t.blockedReason).toBeUndefined();
    expect(t.events).toHaveLength(1);
    expect(t.events[0].by).toBe("you");
    expect(t.events[0].who).toHaveLength(80);
    expect(parseBoard(JSON.stringify({ tasks: [{ title: "" }] })).tasks[0].title).toBe("(untitled)");
  });

  it("keeps the back end's sentence on task files left out, and only a sentence", () => {
    const said = "3 task files are left out: a board shows at most 5,000 tasks — delete some done ones to see the rest";
    expect(parseBoard(JSON.stringify({ tasks: [], leftOut: said })).leftOut).toBe(said);
    for (const leftOut of [3, "", null, { n: 3 }]) expect(parseBoard(JSON.stringify({ tasks: [], leftOut })).leftOut).toBeUndefined();
  });

  it("writes the board back without its broken entries or its left-out sentence", () => {
    const b = { ...boardOf("one"), broken: [{ file: "f", error: "e" }], leftOut: "1 task file is left out", syncRev: 4 };
    const json = boardJson(b);
    expect(json.endsWith("}\n")).toBe(true);
    expect(JSON.parse(json).broken).toBeUndefined();
    expect(JSON.parse(json).leftOut).toBeUndefined();
    expect(JSON.parse(json).syncRev).toBe(4);
  });
});

describe("changes", () => {
  it("numbers new tasks and refuses an empty title", () => {
    const b = boardOf("one", "two");
    expect(b.tasks.map((t) => t.num)).toEqual([1, 2]);
    expect(b.nextNum).toBe(3);
    expect(b.tasks[0].events).toEqual([{ at: NOW, by: "you", kind: "change", text: "Created" }]);
    expect(() => addTask(b, { title: " \n " }, "you", NOW)).toThrow("A task needs a title");
  });

  it("describes each edit and drops the blocked reason when leaving Blocked", () => {
    let b = boardOf("one");
    const blocked = editTask(b, 1, { status: "blocked", blockedReason: "waits on API" }, "claude", NOW, { chat: "c1" });
    expect(blocked.changes).toEqual(["To do → Blocked", "Blocked: waits on API"]);
    expect(blocked.task.events.at(-1)).toMatchObject({ by: "claude", chat: "c1" });
    b = blocked.board;
    const done = editTask(b, "#1", { status: "done", note: " fixed it " }, "you", "2026-05-02T00:00:00.000Z");
    expect(done.changes).toEqual(["Blocked → Done", "Note added"]);
    expect(done.task.blockedReason).toBeUndefined();
    expect(done.task.events.at(-1)).toMatchObject({ kind: "note", text: "fixed it" });
    expect(done.task.updatedAt).toBe("2026-05-02T00:00:00.000Z");
  });

  it("returns the same board when nothing changed and keeps 200 events", () => {
    const b = boardOf("one");
    const same = editTask(b, 1, { title: "one", kind: "nonsense", status: "todo" }, "you", NOW);
    expect(same.board).toBe(b);
    expect(same.changes).toEqual([]);
    const full = { ...b, tasks: [{ ...b.tasks[0], events: Array.from({ length: 200 }, (_, i) => ({ at: NOW, by: "you" as const, kind: "change" as const, text: `e${i}` })) }] };
    const more = editTask(full, 1, { note: "one more" }, "you", NOW);
    expect(more.task.events).toHaveLength(200);
    expect(more.task.events[0].text).toBe("e1");
    expect(() => editTask(b, 9, { title: "x" }, "you", NOW)).toThrow("No task 9");
  });

  it("finds tasks by number, #number or id", () => {
    const b = boardOf("a", "b", "c", "d", "e", "f", "g");
    const seven = b.tasks[6];
    expect(findTask(b, 7)).toBe(seven);
    expect(findTask(b, "7")).toBe(seven);
    expect(findTask(b, " #7 ")).toBe(seven);
    expect(findTask(b, seven.id)).toBe(seven);
  });

  it("removes and inserts back, reporting removed ids", () => {
    const b = boardOf("one", "two", "three");
    const { board: less, task } = removeTask(b, 2);
    expect(removedTaskIds(b, less)).toEqual([task.id]);
    expect(less.nextNum).toBe(4);
    const back = insertTask(less, task);
    expect(back.tasks.map((t) => t.num)).toEqual([1, 2, 3]);
    expect(insertTask(back, task)).toBe(back);
  });

  it("stamps only new events without an author", () => {
    const b = boardOf("one");
    const after = editTask(b, 1, { note: "hi" }, "you", NOW).board;
    const stamped = stampEventAuthor(b, after, "Ana");
    expect(stamped.tasks[0].events.map((e) => e.who)).toEqual([undefined, "Ana"]);
    expect(stampEventAuthor(b, after, "")).toBe(after);
    expect(stampEventAuthor(b, b, "Ana")).toBe(b);
  });
});

describe("filters and texts", () => {
  it("filters by status, kind and words and sorts by status, priority, number", () => {
    let b = boardOf("Login fails", "Dark mode", "Docs", "Old");
    b = editTask(b, 2, { status: "in_progress", kind: "feature" }, "you", NOW).board;
    b = editTask(b, 3, { priority: "urgent" }, "you", NOW).board;
    b = editTask(b, 4, { status: "done" }, "you", NOW).board;
    expect(filterTasks(b).map((t) => t.num)).toEqual([2, 3, 1]);
    expect(filterTasks(b, { status: "all" }).map((t) => t.num)).toEqual([2, 3, 1, 4]);
    expect(filterTasks(b, { kind: "feature" }).map((t) => t.num)).toEqual([2]);
    expect(filterTasks(b, { text: "LOGIN" }).map((t) => t.num)).toEqual([1]);
    expect(filterTasks(b, { text: "#3" }).map((t) => t.num)).toEqual([3]);
  });

  it("writes a task's line and Markdown", () => {
    let b = boardOf("Crash on save");
    b = editTask(b, 1, { note: "seen twice" }, "claude", "2026-05-01T11:30:00.000Z").board;
    const t = b.tasks[0];
    expect(taskLine(t)).toBe("#1 · Task · Medium · To do — Crash on save");
    expect(taskMarkdown(t).split("\n")).toEqual([
      "# #1 Crash on save",
      "",
      "Type: Task · Priority: Medium · Status: To do",
      "Created 2026-05-01 by a person",
      "",
      "(no description)",
      "",
      "## History",
      "- 2026-05-01 10:00 User: Created",
      "- 2026-05-01 11:30 Claude noted: seen twice",
    ]);
  });

  it("tells ages in minutes, hours and days", () => {
    const now = Date.parse("2026-05-03T10:00:00.000Z");
    expect(agoText(undefined, now)).toBe("");
    expect(agoText(now - 30_000, now)).toBe("now");
    expect(agoText(now - 5 * 60_000, now)).toBe("5m");
    expect(agoText(now - 3 * 3_600_000, now)).toBe("3h");
    expect(agoText("2026-05-01T09:00:00.000Z", now)).toBe("2d");
  });

  it.each([
    [undefined, ""],
    [30_000, "just now"],
    [5 * 60_000, "5m ago"],
  ])("words an age %s ms back as %j, never “now ago”", (back, text) => {
    const now = Date.parse("2026-05-03T10:00:00.000Z");
    expect(agoPhrase(back == null ? undefined : now - back, now)).toBe(text);
  });
});
