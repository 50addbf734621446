import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useWorkspaceState } from "../state/workspaceState";
import { useToasts } from "../common/toasts";
import { announceNewVersion, noteSeenVersionAtLoad, SEEN_VERSION_KEY } from "../whatsnew/announce";
import { ONBOARDED_KEY, Onboarding, needsOnboarding } from "./Onboarding";

let bridge: FakeBridge;

beforeEach(() => {
  localStorage.clear();
  bridge = installFakeBridge({
    crash_reports_get: () => ({ on: false, available: true, active: false }),
    fs_list_dirs: () => [],
    fs_resolve_dir: ({ path }) => {
      if (path === "~/code/api/") return "/home/ann/code/api";
      throw "not found";
    },
  });
});

const toLastStep = () => {
  for (let i = 0; i < 3; i++) fireEvent.click(screen.getByTestId("onboarding-next"));
};

describe("onboarding", () => {
  it("is finished for good by Escape on the first step", () => {
    const done = vi.fn();
    expect(needsOnboarding()).toBe(true);
    render(<Onboarding onDone={done} />);
    fireEvent.keyDown(window, { key: "Escape" });
    expect(done).toHaveBeenCalled();
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe("1");
    expect(needsOnboarding()).toBe(false);
  });

  it("names the workspace after its folder", async () => {
    const create = vi.fn(async (a: { name: string }) => ({ id: "w1", ...a }));
    useWorkspaceState.setState({ createWorkspace: create as never });
    const done = vi.fn();
    render(<Onboarding onDone={done} />);
    toLastStep();
    fireEvent.change(screen.getByTestId("onboarding-folder"), { target: { value: "~/code/api/" } });
    await act(async () => fireEvent.click(screen.getByTestId("onboarding-next")));
    expect(create).toHaveBeenCalledWith({ name: "api", agent: "claude", color: "#7c9cff", cwd: "/home/ann/code/api" });
    expect(done).toHaveBeenCalled();
  });

  it("keeps the form filled when the folder does not exist", async () => {
    render(<Onboarding onDone={() => undefined} />);
    toLastStep();
    fireEvent.change(screen.getByTestId("onboarding-folder"), { target: { value: "~/nowhere" } });
    await act(async () => fireEvent.click(screen.getByTestId("onboarding-next")));
    expect(screen.getByRole("alert").textContent).toBe("There's no folder at ~/nowhere.");
    expect((screen.getByTestId("onboarding-folder") as HTMLInputElement).value).toBe("~/nowhere");
    expect(localStorage.getItem(ONBOARDED_KEY)).toBeNull();
  });

  it("goes back on Enter at the Back button", () => {
    render(<Onboarding onDone={() => undefined} />);
    fireEvent.click(screen.getByTestId("onboarding-next"));
    fireEvent.click(screen.getByTestId("onboarding-next"));
    const back = screen.getByTestId("onboarding-back");
    back.focus();
    fireEvent.keyDown(back, { key: "Enter" });
    expect(screen.getByTestId("onboarding-step-3")).toBeTruthy();
    fireEvent.click(back);
    expect(screen.getByTestId("onboarding-step-2")).toBeTruthy();
  });

  it("walks the agents with the arrows and chooses one only by Space, Enter or a click; moves the colour with the arrows; creates on Enter at the chosen one", async () => {
    const create = vi.fn(async (a: { name: string }) => ({ id: "w1", ...a }));
    useWorkspaceState.setState({ createWorkspace: create as never });
    render(<Onboarding onDone={() => undefined} />);
    toLastStep();
    fireEvent.change(screen.getByTestId("onboarding-name"), { target: { value: "notes" } });
    const chip = (id: string) => screen.getByTestId(`onboarding-agent-${id}`);
    const checked = () => screen.getAllByRole("radio").filter((r) => r.closest("[aria-label=Agent]") && r.getAttribute("aria-checked") === "true").map((r) => r.dataset.testid);
    // One Tab stop: the chosen agent.
    expect(["claude", "codex", "cursor", "aider", "shell"].map((id) => chip(id).tabIndex)).toEqual([0, -1, -1, -1, -1]);
    chip("claude").focus();
    fireEvent.keyDown(chip("claude"), { key: "ArrowRight" });
    expect(document.activeElement).toBe(chip("codex"));
    fireEvent.keyDown(chip("codex"), { key: "ArrowLeft" });
    fireEvent.keyDown(chip("claude"), { key: "ArrowLeft" });
    expect(document.activeElement).toBe(chip("shell"));
    expect(screen.getByTestId("onboarding-step-4")).toBeTruthy();
    expect(checked()).toEqual(["onboarding-agent-claude"]);
    // Enter on an agent not chosen presses it (the browser's click); it doesn't create.
    fireEvent.keyDown(chip("shell"), { key: "Enter" });
    expect(create).not.toHaveBeenCalled();
    fireEvent.click(chip("shell"));
    expect(checked()).toEqual(["onboarding-agent-shell"]);
    expect(chip("shell").tabIndex).toBe(0);
    fireEvent.keyDown(screen.getByRole("radio", { name: "Blue" }), { key: "ArrowRight" });
    expect(screen.getByTestId("onboarding-step-4")).toBeTruthy();
    const green = screen.getByRole("radio", { name: "Green" });
    expect(green.getAttribute("aria-checked")).toBe("true");
    await act(async () => void fireEvent.keyDown(green, { key: "Enter" }));
    expect(create).toHaveBeenCalledWith({ name: "notes", agent: "shell", color: "#8ee5a1", cwd: null });
  });

  it("reverts the crash-report box when the back end refuses", async () => {
    bridge.handlers.crash_reports_set = () => {
      throw "Couldn't save the setting: Permission denied (os error 13)";
    };
    render(<Onboarding onDone={() => undefined} />);
    toLastStep();
    await act(async () => undefined);
    const box = screen.getByTestId("onboarding-crash").querySelector("input")!;
    await act(async () => fireEvent.click(box));
    expect(bridge.callsOf("crash_reports_set")).toEqual([{ on: true }]);
    expect(box.checked).toBe(false);
  });

  it.each([
    ["skips", async () => fireEvent.keyDown(window, { key: "Escape" })],
    [
      "completes",
      async () => {
        useWorkspaceState.setState({ createWorkspace: (async (a: { name: string }) => ({ id: "w1", ...a })) as never });
        toLastStep();
        fireEvent.change(screen.getByTestId("onboarding-folder"), { target: { value: "~/code/api/" } });
        await act(async () => fireEvent.click(screen.getByTestId("onboarding-next")));
      },
    ],
  ])("a new user who %s the welcome is not told what's new", async (_how, walk) => {
    bridge.handlers["plugin:app|version"] = () => "0.3.13";
    useToasts.getState().clear();
    await noteSeenVersionAtLoad();
    const done = vi.fn();
    render(<Onboarding onDone={done} />);
    await walk();
    expect(done).toHaveBeenCalled();
    expect(localStorage.getItem(ONBOARDED_KEY)).toBe("1");
    await announceNewVersion();
    expect(useToasts.getState().toasts).toEqual([]);
    expect(localStorage.getItem(SEEN_VERSION_KEY)).toBe("0.3.13");
  });
});
