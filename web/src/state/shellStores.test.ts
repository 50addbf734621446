import { beforeEach, describe, expect, it } from "vitest";
import { loadView, useMenuFolds, useOpenTabs } from "./shellStores";
import { foldStates, sessionState } from "./displayState";

beforeEach(() => localStorage.clear());

describe("shell stores", () => {
  it.each([[null, "terminals"], ["bogus", "terminals"], ["home", "home"], ["files", "files"]])("view %j loads as %s", (stored, view) => {
    if (stored) localStorage.setItem("caldrow.view.v1", stored);
    expect(loadView()).toBe(view);
  });

  it("opens, prunes and reorders tabs, writing each change", () => {
    useOpenTabs.setState({ ids: [] });
    const t = useOpenTabs.getState();
    t.open("a");
    t.open("b");
    t.open("a");
    t.open("c");
    useOpenTabs.getState().reorder(["c", "x", "a"]);
    expect(useOpenTabs.getState().ids).toEqual(["c", "a", "b"]);
    useOpenTabs.getState().prune(new Set(["a", "b"]));
    expect(JSON.parse(localStorage.getItem("caldrow.openWorkspaceTabs.v1")!)).toEqual(["a", "b"]);
  });

  it("folding one group drops flags of groups that no longer exist", () => {
    useMenuFolds.setState({ open: { old: true, Work: false } });
    useMenuFolds.getState().setOpen("", true, ["Work"]);
    expect(useMenuFolds.getState().open).toEqual({ Work: false, "": true });
  });
});

describe("display states", () => {
  it.each([
    [{ pendingPermissions: 1, chatWorking: true }, "waiting"],
    [{ terminalRunning: true, failureMark: true }, "working"],
    [{ chatFailed: true, finishedMark: true }, "failed"],
    [{ finishedMark: true }, "done"],
    [{}, "idle"],
  ])("%j → %s", (signals, state) => expect(sessionState(signals)).toBe(state));

  it("folds by urgency", () => {
    expect(foldStates(["done", "failed", "working"])).toBe("working");
    expect(foldStates([])).toBe("idle");
  });
});
