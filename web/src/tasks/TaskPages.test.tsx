import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { addTask, editTask, emptyBoard, type Task } from "./model";
import { NewTaskPage, TaskPage } from "./TaskPages";

const NOW = "2026-05-01T10:00:00.000Z";
const base = (title = "Fix login", body = "") => addTask(emptyBoard(), { title, body }, "you", NOW);
let bridge: FakeBridge;

function page(task: Task, onPatch = vi.fn(async () => null)) {
  const props = { workspaceId: "w", now: Date.parse(NOW), me: "Ana", worktreeReason: null, onPatch, onDelete: vi.fn(), onWork: vi.fn(), onWorktree: vi.fn(), onChat: vi.fn() };
  const r = render(<TaskPage task={task} {...props} />);
  return { ...r, onPatch, again: (t: Task) => r.rerender(<TaskPage task={t} {...props} />) };
}

beforeEach(() => {
  bridge = installFakeBridge({ "plugin:opener|open_url": () => null });
});

describe("task page", () => {
  it("shows an outside rename while the title is edited; taking theirs replaces the typed text", () => {
    const { board, task } = base();
    const p = page(task);
    const title = screen.getByLabelText("Title") as HTMLTextAreaElement;
    fireEvent.focus(title);
    fireEvent.change(title, { target: { value: "Fix the login" } });
    p.again(editTask(board, 1, { title: "Fix sign-in" }, "claude", NOW).task);
    expect(screen.getByRole("status").textContent).toContain("Changed while you were editing — to “Fix sign-in”.");
    fireEvent.click(screen.getByText("Take theirs"));
    expect(title.value).toBe("Fix sign-in");
  });

  it("keeping yours saves the typed title when the page closes", () => {
    const { board, task } = base();
    const p = page(task);
    const title = screen.getByLabelText("Title");
    fireEvent.focus(title);
    fireEvent.change(title, { target: { value: "Fix the login" } });
    p.again(editTask(board, 1, { title: "Fix sign-in" }, "claude", NOW).task);
    fireEvent.click(screen.getByText("Keep yours"));
    p.unmount();
    expect(p.onPatch).toHaveBeenCalledWith({ title: "Fix the login" });
  });

  it("saves a changed description on leaving, and nothing for white space alone", () => {
    const { task } = base("T", "steps");
    const p = page(task);
    fireEvent.click(screen.getByText("Edit"));
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "steps  " } });
    p.unmount();
    expect(p.onPatch).not.toHaveBeenCalled();
    const q = page(task);
    fireEvent.click(screen.getByText("Edit"));
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "new steps" } });
    q.unmount();
    expect(q.onPatch).toHaveBeenCalledWith({ body: "new steps" });
  });

  it("keeps a note draft per task while the page comes and goes", () => {
    const { board, task } = base();
    const other = addTask(board, { title: "Other" }, "you", NOW).task;
    const p = page(task);
    fireEvent.change(screen.getByLabelText("Leave a note"), { target: { value: "half a thought" } });
    p.unmount();
    const q = page(other);
    expect((screen.getByLabelText("Leave a note") as HTMLTextAreaElement).value).toBe("");
    q.unmount();
    page(task);
    expect((screen.getByLabelText("Leave a note") as HTMLTextAreaElement).value).toBe("half a thought");
  });

  it("renders a description from someone else without raw HTML and opens only web and mail links", async () => {
    const { task } = base("T", '<img src=x onerror="alert(1)">**bold** [web](https://x.dev) [mail](mailto:a@x.dev) [file](file:///etc/passwd)');
    page(task);
    const body = screen.getByTestId("task-body");
    expect(body.querySelector("img")).toBeNull();
    expect(body.querySelector("strong")?.textContent).toBe("bold");
    for (const name of ["file", "web", "mail"]) fireEvent.click(screen.getByText(name));
    await act(async () => undefined);
    expect(bridge.callsOf("plugin:opener|open_url")).toEqual([{ url: "https://x.dev" }, { url: "mailto:a@x.dev" }]);
  });
});

describe("a description past the board's limit", () => {
  it("says where it is typed or pasted how much won't be kept, on the task and the new-task page", () => {
    const { task } = base("T", "short");
    page(task);
    fireEvent.click(screen.getByText("Edit"));
    const box = screen.getByLabelText("Description");
    fireEvent.change(box, { target: { value: "x".repeat(20_000) + "  " } });
    expect(screen.queryByTestId("body-limit-note")).toBeNull();
    // Characters, not UTF-16 units: 20,001 emoji are one too many.
    fireEvent.change(box, { target: { value: "😀".repeat(20_001) } });
    expect(screen.getByTestId("body-limit-note").textContent).toBe(
      "A description holds at most 20,000 characters: the last 1 isn't kept. Put the rest in a file and link it.",
    );
    cleanup();

    render(<NewTaskPage status="todo" onCancel={vi.fn()} onCreate={vi.fn()} />);
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "y".repeat(25_500) } });
    expect(screen.getByRole("note").textContent).toBe(
      "A description holds at most 20,000 characters: the last 5,500 aren't kept. Put the rest in a file and link it.",
    );
    fireEvent.change(screen.getByLabelText("Description"), { target: { value: "" } });
    expect(screen.queryByRole("note")).toBeNull();
  });
});

describe("new-task page", () => {
  it("keeps its draft until a task is added, then starts empty", () => {
    const onCreate = vi.fn();
    const first = render(<NewTaskPage status="todo" onCancel={vi.fn()} onCreate={onCreate} />);
    fireEvent.change(screen.getByLabelText("Title"), { target: { value: "Half typed" } });
    first.unmount();
    const second = render(<NewTaskPage status="blocked" onCancel={vi.fn()} onCreate={onCreate} />);
    expect((screen.getByLabelText("Title") as HTMLTextAreaElement).value).toBe("Half typed");
    expect(screen.getByText("New task · Blocked")).toBeTruthy();
    fireEvent.click(screen.getByTestId("add-task"));
    expect(onCreate).toHaveBeenCalledWith({ title: "Half typed", body: "", kind: "bug", priority: "medium", status: "blocked" }, false);
    second.unmount();
    render(<NewTaskPage status="todo" onCancel={vi.fn()} onCreate={onCreate} />);
    expect((screen.getByLabelText("Title") as HTMLTextAreaElement).value).toBe("");
  });
});
