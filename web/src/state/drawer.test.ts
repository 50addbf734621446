import { beforeEach, describe, expect, it } from "vitest";
import { DRAWER_KEY, drawerHeight, drawerOf, useDrawer } from "./drawer";

describe("terminal drawer", () => {
  beforeEach(() => useDrawer.setState({ drawers: {}, focus: {} }));
  it("toggles, moves the focus and saves a clamped fraction", () => {
    useDrawer.getState().toggle("s");
    expect(drawerOf("s")).toEqual({ open: true, frac: 0.34 });
    expect(useDrawer.getState().focus.s).toBe("terminal");
    useDrawer.getState().set("s", { frac: 0.9 });
    expect(JSON.parse(localStorage.getItem(DRAWER_KEY)!)).toEqual({ s: { open: true, frac: 0.75 } });
    useDrawer.getState().toggle("s");
    expect(useDrawer.getState().focus.s).toBe("chat");
  });
  it("keeps the drawer between 120 px and the tile less 180 px", () => {
    expect([drawerHeight(0.34, 600), drawerHeight(0.15, 400), drawerHeight(0.75, 800)]).toEqual([204, 120, 600]);
  });
});
