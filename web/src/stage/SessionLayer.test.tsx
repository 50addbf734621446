import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, render, screen } from "@testing-library/react";
import { SessionLayer } from "./SessionLayer";
import { useSlots } from "./stageModel";
import { useView } from "../state/shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { startWithCommand, useTerminalPresence } from "../state/terminalStores";

// The views themselves are not what is under test: only where the layer puts them.
const viewProps = vi.hoisted(() => new Map<string, Record<string, unknown>>());
vi.mock("../terminal/TerminalView", () => ({ TerminalView: (p: { sessionId: string }) => (viewProps.set(p.sessionId, p), null) }));
vi.mock("../chat/views/ChatSession", () => ({ ChatSession: () => null }));

type Rect = { left: number; top: number; width: number; height: number };
const rects = new Map<Element, Rect>();
const original = HTMLElement.prototype.getBoundingClientRect;

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  useSlots.setState({ slots: {} });
  useView.setState({ view: "terminals" });
  HTMLElement.prototype.getBoundingClientRect = function (this: HTMLElement) {
    const r = rects.get(this) ?? { left: 0, top: 0, width: 0, height: 0 };
    return { ...r, x: r.left, y: r.top, right: r.left + r.width, bottom: r.top + r.height, toJSON: () => r } as DOMRect;
  };
});

afterEach(() => {
  HTMLElement.prototype.getBoundingClientRect = original;
  rects.clear();
});

const frame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

describe("session layer", () => {
  // The window's origin and the layer's differ whenever the layer does not sit at the window's corner;
  // the views are placed inside the layer, so a view must land on its slot either way.
  it.each([
    { where: "at the window's corner", layer: { left: 0, top: 0 }, slot: { left: 120, top: 90 }, at: { left: "120px", top: "90px" } },
    { where: "offset in the window", layer: { left: 30, top: 40 }, slot: { left: 120, top: 90 }, at: { left: "90px", top: "50px" } },
  ])("puts a shown view over its slot, in the layer's coordinates, with the layer $where", async ({ layer, slot, at }) => {
    useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Proj", agent: "shell", color: "", created_at: 0, layout: "auto" }], loaded: true });
    useWorkspaceState.getState().focusWorkspace("w");
    const session = useWorkspaceState.getState().openSession("w");
    const slotEl = document.createElement("div");
    rects.set(slotEl, { ...slot, width: 500, height: 300 });
    render(<SessionLayer />);
    rects.set(screen.getByTestId("terminals-host"), { ...layer, width: 0, height: 0 });
    act(() => useSlots.getState().register(session.id, slotEl));
    await frame();
    await frame();
    const view = screen.getByTestId("session-view");
    expect(view.dataset.shown).toBe("true");
    expect({ left: view.style.left, top: view.style.top, width: view.style.width, height: view.style.height }).toEqual({ ...at, width: "500px", height: "300px" });
    // Fixed to the window, a view would get a compositing layer of its own.
    expect(view.style.position).toBe("");
  });

  it("hands a session's start command to its view", async () => {
    useWorkspaceState.setState({ workspaces: [{ id: "w", name: "Proj", agent: "shell", color: "", created_at: 0, layout: "auto" }], loaded: true });
    useWorkspaceState.getState().focusWorkspace("w");
    const session = useWorkspaceState.getState().openSession("w");
    const started = startWithCommand(session.id, "npm run dev");
    render(<SessionLayer />);
    await vi.waitFor(() => expect(viewProps.get(session.id)?.startCommand).toBe("npm run dev"));
    act(() => useTerminalPresence.getState().setPty(session.id, true));
    await started;
    await vi.waitFor(() => expect(viewProps.get(session.id)?.startCommand).toBeNull());
  });
});
