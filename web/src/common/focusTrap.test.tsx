import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { useFocusTrap } from "./focusTrap";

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
