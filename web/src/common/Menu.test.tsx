import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { useRef, useState } from "react";
import { MenuHost, openMenuFromKey } from "./Menu";
import { Popover } from "./Popover";

describe("context menu", () => {
  it("Shift+F10 opens with the first enabled item focused; typing r twice cycles; Enter runs", async () => {
    const ran = vi.fn();
    render(<MenuHost />);
    const anchor = document.createElement("button");
    document.body.appendChild(anchor);
    const entries = [
      { label: "Open", disabled: true },
      { label: "Rename", run: () => ran("rename") },
      { label: "Redraw", run: () => ran("redraw") },
      { label: "Close", danger: true, run: () => ran("close") },
    ];
    const plain = new KeyboardEvent("keydown", { key: "F10" });
    expect(openMenuFromKey(plain, entries, anchor)).toBe(false);
    await act(async () => {
      openMenuFromKey(new KeyboardEvent("keydown", { key: "F10", shiftKey: true }), entries, anchor);
    });
    await act(async () => undefined);
    const items = screen.getAllByRole("menuitem");
    expect(items.map((i) => i.textContent)).toEqual(["Open", "Rename", "Redraw", "Close"]);
    expect(document.activeElement?.textContent).toBe("Rename");
    const menu = screen.getByTestId("menu");
    fireEvent.keyDown(menu, { key: "r" });
    expect(document.activeElement?.textContent).toBe("Redraw");
    fireEvent.keyDown(menu, { key: "r" });
    expect(document.activeElement?.textContent).toBe("Rename");
    fireEvent.keyDown(menu, { key: "r" });
    expect(document.activeElement?.textContent).toBe("Redraw");
    fireEvent.keyDown(menu, { key: "Enter" });
    expect(ran).toHaveBeenCalledWith("redraw");
    expect(screen.queryByTestId("menu")).toBeNull();
  });
});

describe("menu headings", () => {
  it("show a section title that the keys pass over", async () => {
    const ran = vi.fn();
    render(<MenuHost />);
    const anchor = document.createElement("button");
    document.body.appendChild(anchor);
    const entries = [
      { label: "New Claude chat", run: () => ran("claude") },
      { label: "Other agents", heading: true },
      { label: "New Codex chat", run: () => ran("codex") },
    ];
    await act(async () => {
      openMenuFromKey(new KeyboardEvent("keydown", { key: "F10", shiftKey: true }), entries, anchor);
    });
    await act(async () => undefined);
    expect(screen.getAllByRole("menuitem").map((i) => i.textContent)).toEqual(["New Claude chat", "New Codex chat"]);
    expect(screen.getByText("Other agents").className).toBe("quiet-menu-heading");
    const menu = screen.getByTestId("menu");
    fireEvent.keyDown(menu, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("New Codex chat");
    fireEvent.keyDown(menu, { key: "o" });
    expect(document.activeElement?.textContent).toBe("New Codex chat");
    fireEvent.click(screen.getByText("Other agents"));
    expect(ran).not.toHaveBeenCalled();
    fireEvent.keyDown(menu, { key: "Enter" });
    expect(ran).toHaveBeenCalledWith("codex");
  });
});

describe("popover", () => {
  it("Escape closes it and gives the focus back to its anchor", () => {
    function Harness() {
      const anchor = useRef<HTMLButtonElement>(null);
      const [open, setOpen] = useState(true);
      return (
        <>
          <button ref={anchor}>anchor</button>
          <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} testId="pop">
            <button>one</button>
            <button>two</button>
          </Popover>
        </>
      );
    }
    render(<Harness />);
    const pop = screen.getByTestId("pop");
    fireEvent.keyDown(pop, { key: "ArrowDown" });
    expect(document.activeElement?.textContent).toBe("one");
    fireEvent.keyDown(pop, { key: "ArrowUp" });
    expect(document.activeElement?.textContent).toBe("two");
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByTestId("pop")).toBeNull();
    expect(document.activeElement?.textContent).toBe("anchor");
  });
});
