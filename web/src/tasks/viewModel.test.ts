import { describe, expect, it } from "vitest";
import { addTask, editTask, emptyBoard, type Board } from "./model";
import { boardColumns, deleteListText, dragStarted, neighbourStatus, pickRange, stepSelection, visibleOrder } from "./viewModel";

function board(n: number, edit: (b: Board) => Board = (b) => b): Board {
  let b = emptyBoard();
  for (let i = 1; i <= n; i++) b = addTask(b, { title: `task ${i}` }, "you", `2026-05-01T00:00:${String(i).padStart(2, "0")}.000Z`).board;
  return edit(b);
}
const all = { kind: "all", text: "", showOlder: false };

describe("board columns", () => {
  it("shows the 12 newest of a Done column of 15 until older ones are asked for", () => {
    const b = board(15, (b0) => {
      let b1 = b0;
      for (let i = 1; i <= 15; i++) b1 = editTask(b1, i, { status: "done" }, "you", `2026-05-02T00:00:${String(i).padStart(2, "0")}.000Z`).board;
      return b1;
    });
    const done = boardColumns(b, all)[3];
    expect(done.all).toHaveLength(15);
    expect(done.shown.map((t) => t.num)).toEqual([15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4]);
    expect(boardColumns(b, { ...all, showOlder: true })[3].shown).toHaveLength(15);
  });

  it("matches #7 and 7 by number and sorts by priority within a column", () => {
    const b = board(8, (b0) => editTask(b0, 3, { priority: "urgent" }, "you", "t").board);
    expect(boardColumns(b, { ...all, text: "#7" })[0].all.map((t) => t.num)).toEqual([7]);
    expect(boardColumns(b, { ...all, text: "7" })[0].all.map((t) => t.num)).toEqual([7]);
    expect(boardColumns(b, all)[0].shown.slice(0, 2).map((t) => t.num)).toEqual([3, 1]);
    expect(boardColumns(b, { ...all, kind: "bug" })[0].all).toEqual([]);
  });
});

describe("picking and moving", () => {
  const b = board(6, (b0) => editTask(editTask(b0, 5, { status: "in_progress" }, "you", "t").board, 6, { status: "blocked" }, "you", "t").board);
  const cols = boardColumns(b, all);
  const id = (n: number) => b.tasks[n - 1].id;

  it("picks a range across columns in visible order", () => {
    const vis = visibleOrder(cols).map((t) => t.num);
    expect(vis).toEqual([1, 2, 3, 4, 5, 6]);
    expect(pickRange(visibleOrder(cols), id(2), id(5))).toEqual([id(2), id(3), id(4), id(5)]);
    expect(pickRange(visibleOrder(cols), id(5), id(2))).toHaveLength(4);
    expect(pickRange(visibleOrder(cols), "gone", id(2))).toBeNull();
  });

  it("steps the selection within and across columns", () => {
    expect(stepSelection(cols, null, "down")).toBe(id(1));
    expect(stepSelection(cols, id(1), "up")).toBe(id(1));
    expect(stepSelection(cols, id(4), "down")).toBe(id(4));
    expect(stepSelection(cols, id(3), "right")).toBe(id(5));
    expect(stepSelection(cols, id(6), "right")).toBe(id(6));
    expect(stepSelection(cols, id(6), "left")).toBe(id(5));
  });

  it("moves one column at a time and not past the ends", () => {
    expect(neighbourStatus("todo", 1)).toBe("in_progress");
    expect(neighbourStatus("done", 1)).toBeNull();
    expect(neighbourStatus("todo", -1)).toBeNull();
  });

  it("starts a drag at 5 pixels, not 4", () => {
    expect(dragStarted(4, 0)).toBe(false);
    expect(dragStarted(3, 4)).toBe(true);
  });

  it("names three tasks of a bulk delete and counts the rest", () => {
    expect(deleteListText(board(4).tasks)).toBe("#1 “task 1”, #2 “task 2”, #3 “task 3” and 1 more");
    expect(deleteListText(board(2).tasks)).toBe("#1 “task 1”, #2 “task 2”");
  });
});
