import { describe, expect, it } from "vitest";
import { act, fireEvent, render } from "@testing-library/react";
import { useRef, useState } from "react";
import { useFocusTrap } from "./focusTrap";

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
});
