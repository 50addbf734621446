import { beforeEach, describe, expect, it } from "vitest";
import { render, screen } from "@testing-library/react";
import { QuickSwitcher } from "./QuickSwitcher";
import { useView } from "../state/shellStores";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { installFakeBridge } from "../test/fakeBridge";
import type { ViewId } from "../state/shellStores";

const ws = (id: string) => ({ id, name: id, agent: "shell", color: "", created_at: 0 });

beforeEach(() => {
  installFakeBridge({});
  resetWorkspaceStateForTests();
  useWorkspaceState.setState({ workspaces: [ws("alpha"), ws("beta")], loaded: true });
  useWorkspaceState.getState().focusWorkspace("alpha");
});

describe("quick switcher", () => {
  it.each<[ViewId, boolean]>([
    ["terminals", true],
    ["home", false],
    ["hosts", false],
  ])("marks the workspace in front “here” only while its stage is shown (%s)", (view, marked) => {
    useView.setState({ view });
    render(<QuickSwitcher onClose={() => undefined} />);
    const here = [...document.querySelectorAll(".cmdp-here")].map((el) => el.closest("[role=option]")?.textContent ?? "");
    expect(here.map((t) => t.startsWith("alpha"))).toEqual(marked ? [true] : []);
    screen.getByText("beta");
  });
});
