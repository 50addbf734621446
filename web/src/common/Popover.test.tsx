import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { FADE_MS, Popover, moveIndex, opensOnArrow } from "./Popover";

describe("moving between rows", () => {
  it.each([
    ["ArrowDown", -1, 0],
    ["ArrowDown", 1, 2],
    ["ArrowDown", 3, 0],
    ["ArrowUp", -1, 3],
    ["ArrowUp", 0, 3],
    ["ArrowUp", 2, 1],
    ["Home", 2, 0],
    ["End", 0, 3],
    ["Enter", 1, null],
  ] as const)("%s from %i of four goes to %s", (key, from, to) => {
    expect(moveIndex(key, from, 4)).toBe(to);
  });
  it("goes nowhere without rows", () => expect(moveIndex("ArrowDown", -1, 0)).toBeNull());
});

function Harness({ checked = null as string | null, disabledFirst = false, ready = true }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  return (
    <div className="chat-view">
      <button ref={anchor} onClick={() => setOpen(!open)} onKeyDown={opensOnArrow(() => setOpen(true))}>
        chip
      </button>
      <input aria-label="field" />
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} testId="pop" picker scope=".chat-view" ready={ready}>
        {["one", "two", "three"].map((r, i) => (
          <button key={r} role="menuitemradio" aria-checked={checked === r} disabled={disabledFirst && i === 0}>
            {r}
          </button>
        ))}
      </Popover>
      <button>elsewhere</button>
    </div>
  );
}

const focused = () => document.activeElement?.textContent || document.activeElement?.getAttribute("aria-label");

describe("picker pop-overs", () => {
  afterEach(() => vi.unstubAllGlobals());

  it.each([
    [null, false, "one"],
    ["two", false, "two"],
    [null, true, "two"],
  ])("opened with the checked row %s (first disabled: %s) focuses %s", (checked, disabledFirst, want) => {
    render(<Harness checked={checked} disabledFirst={disabledFirst} />);
    fireEvent.keyDown(screen.getByText("chip"), { key: "ArrowDown" });
    expect(screen.getByTestId("pop")).toBeTruthy();
    expect(focused()).toBe(want);
  });

  it("waits for its rows before it takes the focus", () => {
    const { rerender } = render(<Harness checked="three" ready={false} />);
    fireEvent.click(screen.getByText("chip"));
    expect(screen.getByTestId("pop")).toBeTruthy();
    expect(focused()).not.toBe("three");
    rerender(<Harness checked="three" ready />);
    expect(focused()).toBe("three");
  });

  it("moves with wrapping and jumps with Home and End", () => {
    render(<Harness />);
    fireEvent.click(screen.getByText("chip"));
    const pop = screen.getByTestId("pop");
    for (const [key, want] of [["ArrowUp", "three"], ["ArrowDown", "one"], ["End", "three"], ["Home", "one"]]) {
      fireEvent.keyDown(document.activeElement!, { key });
      expect(focused()).toBe(want);
    }
    expect(pop.isConnected).toBe(true);
  });

  it("closes on Tab and gives the focus back to its chip", () => {
    render(<Harness />);
    fireEvent.click(screen.getByText("chip"));
    fireEvent.keyDown(document.activeElement!, { key: "Tab" });
    expect(screen.queryByTestId("pop")).toBeNull();
    expect(focused()).toBe("chip");
  });

  it("on Escape gives the focus back only when it was inside", () => {
    render(<Harness />);
    const chip = screen.getByText("chip");
    fireEvent.click(chip);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("pop")).toBeNull();
    expect(focused()).toBe("chip");

    fireEvent.click(chip);
    act(() => screen.getByLabelText("field").focus());
    expect(screen.getByTestId("pop")).toBeTruthy();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("pop")).toBeNull();
    expect(focused()).toBe("field");
  });

  it("closes when the focus leaves the chat, not when it moves within it", () => {
    const outside = document.createElement("button");
    document.body.appendChild(outside);
    render(<Harness />);
    fireEvent.click(screen.getByText("chip"));
    act(() => screen.getByText("elsewhere").focus());
    expect(screen.getByTestId("pop")).toBeTruthy();
    act(() => outside.focus());
    expect(screen.queryByTestId("pop")).toBeNull();
    outside.remove();
  });

  it("slides a highlight to the row under the pointer", () => {
    render(<Harness />);
    fireEvent.click(screen.getByText("chip"));
    const pop = screen.getByTestId("pop");
    fireEvent.pointerOver(screen.getByText("three"));
    expect(pop.querySelectorAll(".quiet-pop-spot")).toHaveLength(1);
  });

  it.each([
    [false, true],
    [true, false],
  ])("with reduced motion %s lingers for the fade: %s", (reduce, lingers) => {
    vi.useFakeTimers();
    vi.stubGlobal("matchMedia", (q: string) => ({ matches: reduce && q.includes("reduce"), media: q, addEventListener() {}, removeEventListener() {} }));
    render(<Harness />);
    fireEvent.click(screen.getByText("chip"));
    fireEvent.keyDown(window, { key: "Escape" });
    expect(!!screen.queryByTestId("pop")?.classList.contains("is-closing")).toBe(lingers);
    act(() => void vi.advanceTimersByTime(FADE_MS));
    expect(screen.queryByTestId("pop")).toBeNull();
    vi.useRealTimers();
  });
});
