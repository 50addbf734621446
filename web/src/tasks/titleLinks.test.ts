import { describe, expect, it } from "vitest";
import { tasksLink, waitingSessions } from "./titleLinks";
import type { Board, Task } from "./model";
import type { BoardRun } from "./runModel";

const task = (status: string, kind = "task") => ({ id: Math.random().toString(36), num: 1, title: "t", kind, status }) as unknown as Task;
const board = (...tasks: Task[]): Board => ({ version: 1, nextNum: 1, tasks });
const run = (phase: BoardRun["phase"], index: number, n: number) => ({ phase, index, queue: Array.from({ length: n }, (_, i) => ({ id: `q${i}` })) }) as unknown as BoardRun;

describe("the Tasks link", () => {
  it.each([
    ["no board", undefined, undefined, { count: "", running: false, bugs: false, tip: "Tasks — this project's bugs, features and to-dos" }],
    ["only done tasks", board(task("done")), undefined, { count: "", running: false, bugs: false, tip: "Tasks — this project's bugs, features and to-dos" }],
    ["open tasks", board(task("todo"), task("in_progress"), task("done")), undefined, { count: "2", running: false, bugs: false, tip: "Tasks — 2 open" }],
    ["one open bug", board(task("todo", "bug"), task("blocked"), task("done", "bug")), undefined, { count: "2", running: false, bugs: true, tip: "Tasks — 2 open, 1 bug" }],
    ["two open bugs", board(task("todo", "bug"), task("todo", "bug")), undefined, { count: "2", running: false, bugs: true, tip: "Tasks — 2 open, 2 bugs" }],
    ["a going run", board(task("todo")), run("running", 1, 4), { count: "2/4", running: true, bugs: false, tip: "Tasks — Claude is working through them (2 of 4)" }],
    ["a run past its queue", board(), run("stopping", 7, 3), { count: "3/3", running: true, bugs: false, tip: "Tasks — Claude is working through them (3 of 3)" }],
    ["a paused run counts the board", board(task("todo")), run("paused", 0, 2), { count: "1", running: false, bugs: false, tip: "Tasks — 1 open" }],
  ])("%s", (_, b, r, expected) => {
    expect(tasksLink(b, r)).toEqual(expected);
  });
});

it("the waiting button counts marked sessions, then chats asking without a mark", () => {
  const sessions = [{ id: "a" }, { id: "b" }, { id: "c" }, { id: "d" }];
  const asks: Record<string, number> = { b: 1, c: 2 };
  const w = waitingSessions(sessions, { a: 1, c: 5 }, (id) => asks[id] ?? 0);
  expect([w.marked.map((s) => s.id), w.asking.map((s) => s.id)]).toEqual([["a", "c"], ["b"]]);
});
