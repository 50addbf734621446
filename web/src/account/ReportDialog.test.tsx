// @vitest-environment jsdom
import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { ReportDialog } from "./ReportDialog";

describe("report form", () => {
  it.each([
    ["five emoji are five characters", "😀".repeat(5), true],
    ["ten emoji are a sentence", "😀".repeat(10), false],
    ["blanks around don't count", "  short   ", true],
  ])("%s", (_, typed, disabled) => {
    render(<ReportDialog onClose={() => undefined} />);
    fireEvent.change(screen.getByLabelText("Your report"), { target: { value: typed } });
    expect((screen.getByRole("button", { name: "Send" }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("holds at most 5,000 characters, counted as the back end counts them", () => {
    render(<ReportDialog onClose={() => undefined} />);
    const area = screen.getByLabelText("Your report") as HTMLTextAreaElement;
    fireEvent.change(area, { target: { value: "😀".repeat(5001) } });
    expect(area.value).toBe("😀".repeat(5000));
    expect(area.maxLength).toBe(-1);
  });
});
