import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";

vi.mock("./ops", () => ({ taskOutput: vi.fn(), stopTask: vi.fn(async () => undefined) }));
vi.mock("../../common/confirm", () => ({ request: vi.fn(async () => true) }));
import * as ops from "./ops";
import { request as confirm } from "../../common/confirm";
import { installFakeBridge } from "../../test/fakeBridge";
import { INITIAL_CHAT, newTask, type BackgroundTask, type ChatModel, type ToolCall } from "../model";
import { BackgroundTasks } from "./BackgroundTasks";
import type { TaskOutputAnswer } from "./taskOutput";

const FILE = "/tmp/claude-0/p/tasks/b1.output";
const MIB = 1024 * 1024;

const task = (fields: Partial<BackgroundTask>): BackgroundTask =>
  newTask("b1", { toolUseId: "tu1", type: "local_bash", description: "a build", background: true, startedAt: Date.now() - 5000, ...fields });

const bash: ToolCall = { id: "tu1", name: "Bash", input: { command: "make all", run_in_background: true }, status: "done", parentId: null, output: `Command running in background with ID: b1. Output is being written to: ${FILE}` };

function chatWith(t: BackgroundTask, call: ToolCall = bash): ChatModel {
  const live = ["pending", "running", "paused"].includes(t.status);
  return { ...INITIAL_CHAT, phase: "ready", tools: { [call.id]: call }, tasks: { [t.id]: t }, bgTasks: live ? [t.id] : [] };
}

const taskOutput = vi.mocked(ops.taskOutput);
const answers = (...list: TaskOutputAnswer[]) => {
  for (const a of list) taskOutput.mockResolvedValueOnce(a);
  taskOutput.mockResolvedValue(list[list.length - 1]);
};
const flush = () => act(() => vi.advanceTimersByTimeAsync(0));

describe("background-task panel", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    taskOutput.mockReset();
  });
  afterEach(() => vi.useRealTimers());

  it("shows the tail of 2 MiB of output, loads the whole on Show more, and keeps polling", async () => {
    const whole = "line\n".repeat((2 * MIB) / 5);
    answers({ output: whole, totalBytes: whole.length, truncated: false });
    const bridge = installFakeBridge({ fs_read_task_output: () => whole });
    render(<BackgroundTasks sessionId="c1" chat={chatWith(task({}))} shown />);
    expect(screen.getByText("Running in background")).toBeTruthy();
    fireEvent.click(screen.getByTitle("Show its output"));
    expect(screen.getByText("Reading output…")).toBeTruthy();
    await flush();
    expect(screen.getByText(/Last 512 KB of 2\.0 MB/)).toBeTruthy();
    fireEvent.click(screen.getByText("Show more"));
    await flush();
    expect(bridge.callsOf("fs_read_task_output")).toEqual([{ path: FILE }]);
    expect(screen.queryByText(/Last .* of/)).toBeNull();
    expect(document.querySelector(".chat-task-output pre")?.textContent?.length).toBe(whole.length - 1);
    answers({ output: "more\n", totalBytes: whole.length + 5, truncated: true });
    await act(() => vi.advanceTimersByTimeAsync(1000));
    expect(document.querySelector(".chat-task-output pre")?.textContent?.endsWith("line\nmore")).toBe(true);
    expect(taskOutput).toHaveBeenCalledTimes(2);
    // Megabytes of text through jsdom: slow on a busy two-core machine.
  }, 20_000);

  it("reads a finished command once and shows its kept output when opened again", async () => {
    answers({ output: "\x1b[32mok\x1b[0m\r\n", totalBytes: 11, truncated: false });
    const t = task({ id: "b-ended", status: "completed", endedAt: Date.now() });
    const chat = chatWith(t);
    const view = render(<BackgroundTasks sessionId="c1" chat={{ ...chat, bgTasks: [t.id] }} shown />);
    fireEvent.click(screen.getByTitle("Show its output"));
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(document.querySelector(".chat-task-output pre")?.textContent).toBe("ok");
    fireEvent.click(screen.getByTitle("Close"));
    fireEvent.click(screen.getByTitle("Show its output"));
    expect(document.querySelector(".chat-task-output pre")?.textContent).toBe("ok");
    await act(() => vi.advanceTimersByTimeAsync(10_000));
    expect(taskOutput).toHaveBeenCalledTimes(1);
    view.unmount();
  });

  it("does not poll while the chat is hidden, and says why reading failed", async () => {
    taskOutput.mockRejectedValue(new Error("Claude isn't running"));
    const t = task({ id: "b-hidden" });
    const view = render(<BackgroundTasks sessionId="c1" chat={chatWith(t)} shown={false} />);
    fireEvent.click(screen.getByTitle("Show its output"));
    await act(() => vi.advanceTimersByTimeAsync(5000));
    expect(taskOutput).not.toHaveBeenCalled();
    view.rerender(<BackgroundTasks sessionId="c1" chat={chatWith(t)} shown />);
    await flush();
    expect(screen.getByText("Couldn't read the output: Claude isn't running")).toBeTruthy();
  });

  it("stops a task after asking, and keeps the open one listed as ended", async () => {
    const t = task({ id: "b-stop" });
    taskOutput.mockResolvedValue({ output: "", totalBytes: 0, truncated: false });
    const view = render(<BackgroundTasks sessionId="c1" chat={chatWith(t)} shown />);
    fireEvent.click(screen.getByTitle("Show its output"));
    await flush();
    expect(screen.getByText("No output yet.")).toBeTruthy();
    fireEvent.click(screen.getByText("Stop"));
    await flush();
    expect(vi.mocked(confirm)).toHaveBeenCalledWith(expect.objectContaining({ title: "Stop this command?", items: ["make all"], confirmLabel: "Stop", danger: true }));
    expect(ops.stopTask).toHaveBeenCalledWith("c1", "b-stop");
    view.rerender(<BackgroundTasks sessionId="c1" chat={chatWith({ ...t, status: "stopped", endedAt: Date.now() })} shown />);
    const row = document.querySelector(".chat-task");
    expect(row?.className).toBe("chat-task is-open is-ended");
    expect(screen.getByText("Stopped")).toBeTruthy();
    expect(screen.queryByText("Stop")).toBeNull();
    fireEvent.keyDown(row!.querySelector(".chat-task-body")!, { key: "Escape" });
    expect(document.querySelector(".chat-tasks")).toBeNull();
  });

  it("closes the open task on Escape and gives the focus to its toggle", () => {
    const t = task({ id: "b-esc", type: "local_agent", toolUseId: null });
    render(<BackgroundTasks sessionId="c1" chat={chatWith(t)} shown />);
    fireEvent.click(screen.getByTitle("Show what it's doing"));
    const escape = new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true });
    act(() => void document.querySelector(".chat-task-body")!.dispatchEvent(escape));
    expect(escape.defaultPrevented).toBe(true);
    expect(document.querySelector(".chat-task-body")).toBeNull();
    expect(document.activeElement).toBe(screen.getByTitle("Show what it's doing"));
  });

  it("shows a sub-agent's facts, steps and report", () => {
    const agentCall: ToolCall = { id: "ta", name: "Agent", input: { prompt: "Find the flaky test" }, status: "running", parentId: null };
    const steps = Array.from({ length: 20 }, (_, i) => ({ tool: i % 2 ? "Read" : null, text: i % 2 ? `file ${i}` : `thinking ${i}`, at: i * 1000, uses: i }));
    const t = task({ id: "b-agent", type: "local_agent", toolUseId: "ta", subagentType: "explorer", usage: { toolUses: 12, tokens: 15_300, durationMs: 0 }, steps });
    const view = render(<BackgroundTasks sessionId="c1" chat={chatWith(t, agentCall)} shown />);
    fireEvent.click(screen.getByTitle("Show what it's doing"));
    expect(document.querySelector(".chat-task-head")?.textContent).toBe("Runningexplorer5s · 12 tool uses · 15.3k tokens");
    expect(screen.getByText("What it was asked")).toBeTruthy();
    expect(screen.getByText("Find the flaky test")).toBeTruthy();
    expect(screen.getByText("Earlier steps aren't kept")).toBeTruthy();
    const items = screen.getByRole("list", { name: "Recent steps" }).querySelectorAll("li");
    expect(items).toHaveLength(20);
    expect(items[19].getAttribute("aria-current")).toBe("step");
    expect(items[1].textContent).toBe("1sReadfile 1");
    expect(screen.getByText("Its report shows here when it finishes.")).toBeTruthy();
    expect(screen.getByTitle("Copy steps")).toBeTruthy();
    view.rerender(<BackgroundTasks sessionId="c1" chat={chatWith({ ...t, status: "completed", endedAt: Date.now(), result: "Found it: **timing**" }, agentCall)} shown />);
    expect(screen.getByText("Report")).toBeTruthy();
    expect(screen.getByText("timing").tagName).toBe("STRONG");
    expect(screen.getByTitle("Copy report")).toBeTruthy();
    expect(document.querySelector("[aria-current=step]")).toBeNull();
  });

  it.each<[string, Partial<BackgroundTask>, string]>([
    ["a live sub-agent without steps", { type: "local_agent" }, "Starting — its steps show here as it works."],
    ["an ended task without steps", { type: "local_agent", status: "failed", endedAt: 1, error: "It crashed" }, "It reported no steps."],
    ["a failed task shows its error", { type: "local_agent", status: "failed", endedAt: 1, error: "It crashed" }, "It crashed"],
    ["another kind of task", { type: "remote" }, "Its result goes to Claude when it finishes."],
  ])("words %s", (_, fields, text) => {
    const t = task({ id: `b-${text}`, toolUseId: null, ...fields });
    render(<BackgroundTasks sessionId="c1" chat={{ ...chatWith(t), bgTasks: [t.id] }} shown />);
    fireEvent.click(screen.getByTitle("Show what it's doing"));
    expect(screen.getByText(text)).toBeTruthy();
  });
});
