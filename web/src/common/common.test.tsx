import { describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { ConfirmDialog, keepNamesWhole } from "./ConfirmDialog";
import { request } from "./confirm";
import { ErrorBoundary } from "./ErrorBoundary";
import { touchRenderer, liveRendererCount, WEBGL_LIMIT } from "../state/terminalRegistry";

describe("confirm dialog", () => {
  it("shows queued requests one after the other; cancelling resolves only the first", async () => {
    render(<ConfirmDialog />);
    let first: boolean | null = null;
    let second: boolean | null = null;
    act(() => {
      void request({ title: "First?", danger: true, confirmLabel: "Delete" }).then((v) => (first = v));
      void request({ title: "Second?" }).then((v) => (second = v));
    });
    expect(screen.getByRole("alertdialog").textContent).toContain("First?");
    expect(document.activeElement).toBe(screen.getByTestId("confirm-cancel"));
    await act(async () => fireEvent.keyDown(window, { key: "Escape" }));
    expect(first).toBe(false);
    expect(second).toBeNull();
    expect(screen.getByRole("alertdialog").textContent).toContain("Second?");
    expect(document.activeElement).toBe(screen.getByTestId("confirm-ok"));
    await act(async () => fireEvent.click(screen.getByTestId("confirm-ok")));
    expect(second).toBe(true);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("names in a question", () => {
  it.each([
    ["Merge feat/second-wt into main?", ["feat/second-wt"]],
    ["Delete my fïle.txt and ~/src/app?", ["fïle.txt", "~/src/app?"]],
    ["Discard the changes?", []],
  ])("%s keeps %j whole", (text, names) => {
    const { container } = render(<p>{keepNamesWhole(text)}</p>);
    expect([...container.querySelectorAll(".unbroken-name")].map((n) => n.textContent)).toEqual(names);
    expect(container.textContent).toBe(text);
  });
});

describe("error boundaries", () => {
  it("a failing panel shows its fallback, and Try again renders it again without touching its neighbour", () => {
    const err = vi.spyOn(console, "error").mockImplementation(() => undefined);
    let renders = 0;
    function Broken(): never {
      renders++;
      throw new Error("kaput");
    }
    render(
      <>
        <ErrorBoundary name="left" variant="panel">
          <Broken />
        </ErrorBoundary>
        <ErrorBoundary name="right" variant="panel">
          <p>fine</p>
        </ErrorBoundary>
      </>,
    );
    expect(screen.getByText("Something went wrong in this panel.")).toBeTruthy();
    expect(screen.getByRole("alert").getAttribute("data-tip")).toBe("left: kaput");
    expect(screen.getByText("fine")).toBeTruthy();
    const before = renders;
    fireEvent.click(screen.getByText("Try again"));
    expect(renders).toBeGreaterThan(before);
    expect(screen.getByText("Something went wrong in this panel.")).toBeTruthy();
    expect(err).toHaveBeenCalledWith("Caldrow: left crashed", expect.any(Error), expect.any(String));
    err.mockRestore();
  });
});

describe("WebGL budget", () => {
  it("the ninth renderer disposes the least recently activated one", () => {
    const made = Array.from({ length: WEBGL_LIMIT + 1 }, (_, i) => ({ i, dispose: vi.fn() }));
    for (const r of made.slice(0, WEBGL_LIMIT)) touchRenderer(r);
    touchRenderer(made[0]);
    touchRenderer(made[WEBGL_LIMIT]);
    expect(made[1].dispose).toHaveBeenCalled();
    expect(made[0].dispose).not.toHaveBeenCalled();
    expect(liveRendererCount()).toBe(WEBGL_LIMIT);
  });
});
