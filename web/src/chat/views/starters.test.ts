import { describe, expect, it } from "vitest";
import type { Board, Task } from "../../tasks/model";
import { boardStarter } from "./starters";

const task = (num: number, status: Task["status"], priority: Task["priority"], title = `Task ${num}`): Task => ({
  id: `t${num}`,
  num,
  title,
  body: "",
  kind: "task",
  status,
  priority,
  createdAt: "2026-01-01T00:00:00Z",
  updatedAt: "2026-01-01T00:00:00Z",
  createdBy: "you",
  events: [],
});
const board = (tasks: Task[]): Board => ({ version: 1, nextNum: 99, tasks });

describe("the board's starter", () => {
  it("offers the first open, unblocked task in the board's order", () => {
    const tasks = [task(1, "done", "urgent"), task(2, "blocked", "urgent"), task(3, "todo", "low"), task(4, "todo", "high", "Fix the login"), task(5, "in_progress", "low")];
    // In progress comes before to do, whatever the priority.
    expect(boardStarter(board(tasks))).toEqual(["Work on #5 Task 5", "Work on task #5 from the task board — read it with get_task first."]);
    expect(boardStarter(board(tasks.filter((t) => t.num !== 5)))[0]).toBe("Work on #4 Fix the login");
  });

  it("asks for bugs to log when nothing is open or there is no board", () => {
    for (const b of [null, board([]), board([task(1, "done", "high"), task(2, "blocked", "high")])]) {
      expect(boardStarter(b)[0]).toBe("Find bugs and log them");
    }
  });
});
