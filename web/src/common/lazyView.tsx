// Views Home doesn't need come in chunks of their own, read and compiled only when first shown: the
// page starts with less code to parse and keep. The chunks are in the program's memory, so one
// arrives within a few milliseconds; meanwhile the body keeps what it showed (useLoaded), and a
// block or an overlay shows nothing yet (WhenLoaded).
import { createElement, useReducer, useRef, type ComponentType, type ReactElement } from "react";

export interface LazyView<P extends object> {
  (props: P): ReactElement;
  /** Starts loading the view's code; resolves once it is there or has failed to come. */
  load(): Promise<void>;
  /** True once there is nothing to wait for: the view draws at once (or tells why it can't). */
  ready(): boolean;
}

/** A component whose code `load` brings when it is first drawn or asked for. */
export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>): LazyView<P> {
  let component: ComponentType<P> | null = null;
  let failure: { error: unknown } | null = null;
  let loading: Promise<void> | null = null;
  const view = ((props: P) => {
    if (component) return createElement(component, props);
    // The chunks are built with the page: one that can't be read is a defect for the view's error boundary.
    if (failure) throw failure.error;
    // Suspends to the nearest boundary until the code is there.
    throw view.load();
  }) as LazyView<P>;
  view.load = () =>
    (loading ??= load().then(
      (c) => {
        component = c;
      },
      (error: unknown) => {
        failure = { error };
      },
    ));
  view.ready = () => component !== null || failure !== null;
  return view;
}

const isLazyView = (type: unknown): type is LazyView<object> =>
  typeof type === "function" && typeof (type as Partial<LazyView<object>>).ready === "function";

/**
 * Draws `children`, an element of a lazy view, once the view's code is there, and nothing before.
 * A Suspense boundary around it would do the same, but React reveals a boundary's content no
 * sooner than 300 ms after its fallback appeared: a block whose view mounts as the user opens it
 * would wait that long for code that came in a few milliseconds.
 */
export function WhenLoaded({ children }: { children: ReactElement }): ReactElement | null {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const view = children.type;
  if (!isLazyView(view) || view.ready()) return children;
  void view.load().then(redraw);
  return null;
}

/**
 * The element to draw: `next`, or while the code of the lazy view it shows (`view`, by default its
 * own type) is on its way, the element drawn before, so that opening a view for the first time
 * doesn't flash an empty frame.
 */
export function useLoaded(next: ReactElement, view: unknown = next.type): ReactElement {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const shown = useRef<ReactElement | null>(null);
  if (isLazyView(view) && !view.ready() && shown.current) {
    void view.load().then(redraw);
    return shown.current;
  }
  shown.current = next;
  return next;
}
