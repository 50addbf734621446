import { beforeEach, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { resetWorkspaceStateForTests } from "../state/workspaceState";
import { RemovedHereList, syncRowText } from "./RemovedHere";

let bridge: FakeBridge;
beforeEach(() => {
  resetWorkspaceStateForTests();
  bridge = installFakeBridge({ workspace_removed_here: () => [{ id: "w9", name: "old" }], workspace_follow_again: () => null, sync_now: () => null });
});

it("words the sync row", () => {
  expect(syncRowText(0, 0)).toBe("Only workspaces you share sync to your other computers.");
  expect(syncRowText(1, 0)).toBe("Only workspaces you share sync to your other computers — yours isn't shared yet. Turn on “Sync to my other computers” in a workspace's settings.");
  expect(syncRowText(3, 0)).toContain("none of your 3 is shared yet.");
  expect(syncRowText(3, 2)).toBe("Only workspaces you share sync to your other computers — 2 of 3 shared.");
});

it("follows a removed workspace again and syncs at once", async () => {
  render(<RemovedHereList />);
  await act(async () => undefined);
  fireEvent.click(screen.getByText("Follow again"));
  await act(async () => undefined);
  expect(bridge.callsOf("workspace_follow_again")).toEqual([{ id: "w9" }]);
  expect(bridge.callsOf("sync_now")).toHaveLength(1);
  expect(screen.queryByText("Follow again")).toBeNull();
});
