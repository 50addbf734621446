import { beforeAll, describe, expect, it, onTestFinished, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState, type ReactElement } from "react";
import { emitPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { installFakeBridge } from "../test/fakeBridge";
import { ReviewHost } from "../review/ReviewHost";
import { emptyBoard } from "../tasks/model";
import { TaskBoardHost } from "../tasks/TaskBoardHost";
import { ConfirmDialog } from "./ConfirmDialog";
import { request } from "./confirm";
import { useFocusTrap, useFocusWhenLost } from "./focusTrap";

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

function Field({ name }: { name: string }) {
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  return (
    <div ref={box} role="dialog">
      <input autoFocus aria-label={name} />
      <button>{name} action</button>
    </div>
  );
}

function Surface({ onEscape }: { onEscape: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [rows, setRows] = useState(["a"]);
  useFocusTrap(box);
  return (
    <div ref={box} role="dialog" data-testid="surface" onKeyDown={(e) => e.key === "Escape" && onEscape()}>
      {rows.map((r) => (
        <button key={r} data-testid={`row-${r}`} onClick={() => setRows([])}>
          Restore {r}
        </button>
      ))}
    </div>
  );
}

describe("focus traps", () => {
  it("take the focus as the surface opens and keep the keys when the focused element goes", () => {
    const outside = document.createElement("textarea");
    document.body.appendChild(outside);
    outside.focus();
    let escapes = 0;
    const view = render(<Surface onEscape={() => escapes++} />);
    expect(view.getByTestId("surface").contains(document.activeElement)).toBe(true);
    const row = view.getByTestId("row-a");
    row.focus();
    act(() => row.click());
    expect(view.queryByTestId("row-a")).toBeNull();
    // The focused button is gone; a key typed now lands on the body and must still reach the surface.
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(escapes).toBe(1);
    expect(document.activeElement).toBe(view.getByTestId("surface"));
    view.unmount();
    outside.remove();
  });

  it("give the focus back to where it was before a surface opened from another one", async () => {
    // jsdom lays nothing out: every element counts as shown.
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    const terminal = document.createElement("textarea");
    document.body.appendChild(terminal);
    terminal.focus();
    const view = render(<Field name="palette" />);
    expect(document.activeElement).toBe(view.getByLabelText("palette"));
    // Focus moves inside the palette first, so the palette's field is what the focus last left.
    view.getByText("palette action").focus();
    // The palette's command opens the sheet in its place, in one render.
    view.rerender(<Field key="sheet" name="sheet" />);
    await act(frame);
    expect(document.activeElement).toBe(view.getByLabelText("sheet"));
    view.unmount();
    await act(frame);
    expect(document.activeElement).toBe(terminal);
    terminal.remove();
    rects.mockRestore();
  });
});

// Surfaces a palette command opens, as well as a button.
const surfaces: { surface: string; host: ReactElement; open(): void; testId: string }[] = [
  { surface: "the review", host: <ReviewHost />, open: () => emitPageEvent("open-changes", { cwd: "/r" }), testId: "review-view" },
  { surface: "the task board", host: <TaskBoardHost />, open: () => emitPageEvent("open-tasks", { workspaceId: "w" }), testId: "task-board" },
  { surface: "the confirm dialog", host: <ConfirmDialog />, open: () => void request({ title: "Close the session?" }), testId: "confirm-dialog" },
];

/** A focused terminal, the surface's host drawn, every element counted as shown (jsdom lays nothing out). */
function terminalUnder(host: ReactElement): HTMLTextAreaElement {
  const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
  const terminal = document.body.appendChild(document.createElement("textarea"));
  onTestFinished(() => (terminal.remove(), rects.mockRestore()));
  installFakeBridge({
    git_changes: () => ({ isRepo: false, files: [], filesTruncated: false, diff: "", diffTruncated: false, stagedDiff: "", unstagedDiff: "", sidesTruncated: false }),
    tasks_read: () => JSON.stringify(emptyBoard()),
    tasks_sharing: () => ({ shared: false, repo: false, tracked: false, me: "", removedFromGit: 0 }),
  });
  useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Web", agent: "shell", color: "blue", cwd: "/r", created_at: 0 }], loaded: true });
  render(host);
  terminal.focus();
  return terminal;
}

/** Waits for the surface to hold the focus, closes it with Escape and lets the frame after it pass. */
async function escapeFrom(testId: string): Promise<void> {
  const surface = await screen.findByTestId(testId);
  await act(frame);
  expect(surface.contains(document.activeElement)).toBe(true);
  fireEvent.keyDown(document.activeElement!, { key: "Escape" });
  await act(frame);
  expect(screen.queryByTestId(testId)).toBeNull();
}

function ThreeButtons() {
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  return (
    <div ref={box} role="dialog" data-testid="three">
      <button>first</button>
      <button>middle</button>
      <button>last</button>
    </div>
  );
}

describe("Tab in a focus trap", () => {
  // The browser moves the focus between the ends itself (only a focus the keyboard moved shows its
  // ring in WebKit); the trap steps in only to go round at an end.
  it.each([
    { from: "middle", shift: false, handled: false, to: "middle" },
    { from: "middle", shift: true, handled: false, to: "middle" },
    { from: "first", shift: false, handled: false, to: "first" },
    { from: "last", shift: false, handled: true, to: "first" },
    { from: "first", shift: true, handled: true, to: "last" },
    { from: "surface", shift: false, handled: true, to: "first" },
    { from: "surface", shift: true, handled: true, to: "last" },
  ])("from $from, shift $shift: handled by the trap $handled, focus on $to", ({ from, shift, handled, to }) => {
    // jsdom lays nothing out; the trap takes an element without boxes for a hidden one.
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    const view = render(<ThreeButtons />);
    onTestFinished(() => (view.unmount(), rects.mockRestore()));
    const start = from === "surface" ? view.getByTestId("three") : view.getByRole("button", { name: from });
    start.focus();
    const notPrevented = fireEvent.keyDown(start, { key: "Tab", shiftKey: shift });
    expect(notPrevented).toBe(!handled);
    expect(document.activeElement).toBe(view.getByRole("button", { name: to }));
  });
});

describe("a surface that closes gives the focus back", () => {
  // In the app a view's code comes from memory within a frame, before the palette's own trap gives
  // the focus back; read once here, it comes as soon.
  beforeAll(() => Promise.all([import("../review/ReviewView"), import("../tasks/TaskBoardView")]));

  it.each(surfaces)("to the terminal when $surface was opened from the palette", async ({ host, open, testId }) => {
    const terminal = terminalUnder(host);
    const palette = render(<Field name="palette" />);
    expect(document.activeElement).toBe(palette.getByLabelText("palette"));
    // The palette runs the command while its field still has the focus, then closes in the same turn.
    act(() => {
      open();
      palette.unmount();
    });
    await escapeFrom(testId);
    expect(document.activeElement).toBe(terminal);
  });

  it.each(surfaces)("to the button that opened $surface, not the terminal before it", async ({ host, open, testId }) => {
    terminalUnder(host);
    const opener = document.body.appendChild(document.createElement("button"));
    onTestFinished(() => opener.remove());
    opener.addEventListener("click", open);
    opener.focus();
    act(() => opener.click());
    await escapeFrom(testId);
    expect(document.activeElement).toBe(opener);
  });
});

describe("a view that opens with the keyboard nowhere takes it", () => {
  function View() {
    const search = useRef<HTMLInputElement>(null);
    useFocusWhenLost(search);
    return <input ref={search} aria-label="view search" />;
  }

  // A terminal of a workspace not on screen stays laid out, off screen, and is hidden from the user
  // (jsdom lays nothing out: every element counts as laid out).
  function terminal(): { textarea: HTMLTextAreaElement; hide(): void } {
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    const layer = document.body.appendChild(document.createElement("div"));
    const textarea = layer.appendChild(document.createElement("textarea"));
    onTestFinished(() => (layer.remove(), rects.mockRestore()));
    textarea.focus();
    return { textarea, hide: () => layer.setAttribute("aria-hidden", "true") };
  }

  it.each([
    { opening: "from the palette, hiding the terminal", palette: true, hides: true, focused: "view" },
    { opening: "from the palette, the terminal still shown", palette: true, hides: false, focused: "terminal" },
    { opening: "by a key in the terminal, hiding it", palette: false, hides: true, focused: "view" },
    { opening: "by a key in the terminal, which stays shown", palette: false, hides: false, focused: "terminal" },
  ])("opened $opening, it goes to the $focused", async ({ palette, hides, focused }) => {
    const { textarea, hide } = terminal();
    const field = palette ? render(<Field name="palette" />) : null;
    let view: ReturnType<typeof render> | undefined;
    act(() => {
      field?.unmount();
      if (hides) hide();
      view = render(<View />);
    });
    await act(frame);
    await act(frame);
    expect(document.activeElement).toBe(focused === "view" ? view!.getByLabelText("view search") : textarea);
  });

  it("opened by its chord while a title bar button (clicked before) has the focus, it takes the keyboard from it", async () => {
    const bar = document.body.appendChild(document.createElement("div"));
    bar.className = "title-space";
    const tasks = bar.appendChild(document.createElement("button"));
    onTestFinished(() => bar.remove());
    tasks.focus();
    const view = render(<View />);
    await act(frame);
    expect(document.activeElement).toBe(view.getByLabelText("view search"));
  });
});
