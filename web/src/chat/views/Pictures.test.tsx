import { describe, expect, it, onTestFinished, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { PictureRow } from "./Pictures";

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));

const closings: { way: string; close(box: HTMLElement): void }[] = [
  { way: "Escape", close: (box) => fireEvent.keyDown(document.activeElement ?? box, { key: "Escape" }) },
  { way: "its close button", close: () => fireEvent.click(screen.getByRole("button", { name: "Close" })) },
  { way: "a click beside the picture", close: (box) => fireEvent.click(box) },
];

describe("the lightbox", () => {
  it.each(closings)("closed with $way gives the focus back to the picture that opened it", async ({ close }) => {
    // jsdom lays nothing out: every element counts as shown.
    const rects = vi.spyOn(HTMLElement.prototype, "getClientRects").mockReturnValue([{}] as unknown as DOMRectList);
    onTestFinished(() => rects.mockRestore());
    render(<PictureRow urls={["data:image/png;base64,AA==", "data:image/png;base64,AQ=="]} label="Screenshot" />);
    const second = screen.getByRole("button", { name: "Screenshot 2 of 2 — view full size" });
    second.focus();
    fireEvent.click(second);
    const box = screen.getByRole("dialog", { name: "Screenshot 2 of 2" });
    expect(box.contains(document.activeElement)).toBe(true);
    close(box);
    await act(frame);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(second);
  });
});
