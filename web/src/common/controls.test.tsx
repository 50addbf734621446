import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { Segmented, Stepper, clampStep } from "./controls";

describe("form controls", () => {
  it("stepper clamps, rounds and disables its buttons at the ends", () => {
    expect(clampStep(1.6000000001, 1, 1.6)).toBe(1.6);
    expect(clampStep(0.5, 1, 1.6)).toBe(1);
    expect(clampStep(1.23456, 1, 2)).toBe(1.2346);
    const onChange = vi.fn();
    render(<Stepper value={22} min={9} max={22} step={1} onChange={onChange} label="Font size" />);
    expect((screen.getByLabelText("Increase") as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(screen.getByRole("spinbutton"), { key: "ArrowUp" });
    expect(onChange).toHaveBeenLastCalledWith(22);
    fireEvent.keyDown(screen.getByRole("spinbutton"), { key: "Home" });
    expect(onChange).toHaveBeenLastCalledWith(9);
  });

  it("segmented choice wraps with the arrow keys", () => {
    const onChange = vi.fn();
    render(<Segmented value="c" options={[{ value: "a", label: "A" }, { value: "b", label: "B" }, { value: "c", label: "C" }]} onChange={onChange} />);
    fireEvent.keyDown(screen.getByRole("radiogroup"), { key: "ArrowRight" });
    expect(onChange).toHaveBeenCalledWith("a");
  });
});
