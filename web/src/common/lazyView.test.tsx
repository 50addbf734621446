import { describe, expect, it } from "vitest";
import { Component, Suspense, useState, type ReactNode } from "react";
import { act, render, screen } from "@testing-library/react";
import { WhenLoaded, lazyView, useLoaded } from "./lazyView";

/** A view's code that comes (or fails to) when the test says. */
function deferredView() {
  let arrive!: () => void;
  let fail!: (e: Error) => void;
  let asked = 0;
  const view = lazyView<{ label: string }>(() => {
    asked++;
    return new Promise((resolve, reject) => {
      arrive = () => resolve(({ label }) => <p data-testid="late">{label}</p>);
      fail = reject;
    });
  });
  return { view, arrive: () => act(async () => arrive()), fail: (e: Error) => act(async () => fail(e)), asked: () => asked };
}

class Boundary extends Component<{ children: ReactNode }, { error: string | null }> {
  state = { error: null as string | null };
  static getDerivedStateFromError(e: Error) {
    return { error: e.message };
  }
  render() {
    return this.state.error ? <p data-testid="failed">{this.state.error}</p> : this.props.children;
  }
}

describe("a lazily loaded view", () => {
  it("waits under its boundary for its code, asks for it once, then draws with its props", async () => {
    const { view: Late, arrive, asked } = deferredView();
    render(
      <Suspense fallback={<p data-testid="waiting" />}>
        <Late label="one" />
        <Late label="two" />
      </Suspense>,
    );
    expect(screen.getByTestId("waiting")).toBeTruthy();
    expect(Late.ready()).toBe(false);
    await arrive();
    expect(screen.getAllByTestId("late").map((p) => p.textContent)).toEqual(["one", "two"]);
    expect(asked()).toBe(1);
    expect(Late.ready()).toBe(true);
  });

  it("shows a failure to its error boundary", async () => {
    const { view: Late, fail } = deferredView();
    render(
      <Boundary>
        <Suspense>
          <Late label="x" />
        </Suspense>
      </Boundary>,
    );
    await fail(new Error("no chunk"));
    expect(screen.getByTestId("failed").textContent).toBe("no chunk");
    expect(Late.ready()).toBe(true);
  });
});

describe("a view drawn once its code is there", () => {
  it("draws nothing until the code comes, without suspending its boundary, then the view; a failure goes to the error boundary", async () => {
    const { view: Late, arrive, asked } = deferredView();
    const { container } = render(
      <Suspense fallback={<p data-testid="waiting" />}>
        <WhenLoaded>
          <Late label="terminal" />
        </WhenLoaded>
      </Suspense>,
    );
    expect(container.innerHTML).toBe("");
    await arrive();
    expect(screen.getByTestId("late").textContent).toBe("terminal");
    expect(asked()).toBe(1);

    const { view: Broken, fail } = deferredView();
    render(
      <Boundary>
        <WhenLoaded>
          <Broken label="x" />
        </WhenLoaded>
      </Boundary>,
    );
    await fail(new Error("no chunk"));
    expect(screen.getByTestId("failed").textContent).toBe("no chunk");
  });
});

describe("the body while a view's code comes", () => {
  it("keeps what it showed until the code is there, then shows the view; later openings are at once", async () => {
    const { view: Late, arrive } = deferredView();
    let show: (late: boolean) => void = () => undefined;
    function Body() {
      const [late, setLate] = useState(false);
      show = setLate;
      const content = late ? <Late label="settings" /> : <p data-testid="home">home</p>;
      return useLoaded(<main>{content}</main>, content.type);
    }
    render(
      <Suspense fallback={<p data-testid="blank" />}>
        <Body />
      </Suspense>,
    );
    act(() => show(true));
    expect(screen.getByTestId("home")).toBeTruthy();
    expect(screen.queryByTestId("blank")).toBeNull();
    await arrive();
    expect(screen.getByTestId("late").textContent).toBe("settings");
    expect(screen.queryByTestId("home")).toBeNull();
    act(() => show(false));
    act(() => show(true));
    expect(screen.getByTestId("late").textContent).toBe("settings");
  });
});
