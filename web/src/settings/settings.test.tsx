import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useAccount } from "../account/accountStore";
import { useConfirm } from "../common/confirm";
import { useToasts } from "../common/toasts";
import { DEFAULT_SETTINGS, useSettings } from "../state/settings";
import { crashReportsDescription, ROWS } from "./rows";
import { SETTINGS_INDEX, searchSettings } from "./settingsIndex";
import { SettingsView } from "./SettingsView";

let bridge: FakeBridge;
const shown = (id: string) => id in ROWS;
const admin = { email: "a@b.c", name: "Ann", method: "password", admin: true };

beforeEach(() => {
  localStorage.clear();
  useSettings.setState({ ...DEFAULT_SETTINGS });
  useAccount.setState({ user: null });
  useToasts.getState().clear();
  useConfirm.setState({ current: null, queue: [] });
  bridge = installFakeBridge({
    crash_reports_get: () => ({ on: false, available: true, active: false }),
    crash_reports_set: ({ on }) => ({ on, available: true, active: false }),
    update_feed_status: () => ({ configured: true }),
    "plugin:app|version": () => "0.3.13",
    ntfy_publish: () => null,
  });
});

describe("settings search", () => {
  it("finds rows through their terms, best first", () => {
    expect(searchSettings("glass", shown, false)[0].entry.id).toBe("backgroundOpacity");
    const topic = searchSettings("topic", shown, false)[0];
    expect(topic.entry.id).toBe("ntfyTopic");
    expect(topic.labelIndices).toEqual([0, 1, 2, 3, 4]);
  });

  it("builds a row for every indexed setting", () => {
    expect(SETTINGS_INDEX.filter((e) => !(e.id in ROWS)).map((e) => e.id)).toEqual([]);
  });

  it("keeps admin-only rows from other users and rows not built from everyone", () => {
    expect(searchSettings("beta", shown, false).map((r) => r.entry.id)).not.toContain("betaUpdates");
    expect(searchSettings("beta", shown, true).map((r) => r.entry.id)).toContain("betaUpdates");
    const withoutAccounts = (id: string) => shown(id) && id !== "claudeAccounts";
    expect(searchSettings("several multiple", shown, true).map((r) => r.entry.id)).toContain("claudeAccounts");
    expect(searchSettings("several multiple", withoutAccounts, true).map((r) => r.entry.id)).not.toContain("claudeAccounts");
    expect(searchSettings("ssh hosts", shown, true).map((r) => r.entry.id)).toContain("hostSync");
  });

  it("says when nothing matches, and Enter picks the first result", async () => {
    render(<SettingsView />);
    const field = screen.getByTestId("settings-search");
    fireEvent.change(field, { target: { value: "qqqzzz" } });
    expect(screen.getByText("Nothing matches “qqqzzz”.")).toBeTruthy();
    fireEvent.change(field, { target: { value: "glass" } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(screen.getByTestId("settings-section-appearance")).toBeTruthy();
    fireEvent.keyDown(field, { key: "Escape" });
    expect((field as HTMLInputElement).value).toBe("");
  });
});

describe("rows", () => {
  it("shows each group of a section once, holding all its rows", () => {
    const view = render(<SettingsView />);
    fireEvent.click(screen.getByTestId("settings-nav-general"));
    const groups = [...view.container.querySelectorAll(".cset-group")].map((g) => ({
      title: g.querySelector("h3")?.textContent,
      rows: [...g.querySelectorAll("[data-row-id]")].map((r) => r.getAttribute("data-row-id")),
    }));
    expect(groups).toEqual([
      { title: "New workspaces", rows: ["defaultAgent", "restoreLayout"] },
      { title: "Terminal", rows: ["claudeOpensChat", "pasteMode"] },
      { title: "Claude chat", rows: ["coldChatAsk", "coldChatOffer"] },
    ]);
  });

  it("shows the symbols font's licence from the copy served beside the font", async () => {
    const asked: string[] = [];
    const fetched = globalThis.fetch;
    globalThis.fetch = (async (url: string) => {
      asked.push(url);
      return new Response("The MIT License (MIT)\nCopyright (c) 2014 Ryan L McIntyre");
    }) as typeof fetch;
    try {
      render(<SettingsView />);
      fireEvent.click(screen.getByTestId("settings-nav-updates"));
      await act(async () => fireEvent.click(screen.getByTestId("settings-font-licence")));
      expect(asked).toEqual(["/fonts/SymbolsNerdFont-LICENSE"]);
      expect(screen.getByTestId("font-licence").textContent).toContain("Copyright (c) 2014 Ryan L McIntyre");
    } finally {
      globalThis.fetch = fetched;
    }
  });

  it("describes crash reports by what this build and run can do", () => {
    expect(crashReportsDescription({ on: false, available: false, active: false })).toBe("This build of Caldrow doesn't send crash reports.");
    expect(crashReportsDescription({ on: true, available: true, active: false })).toMatch(/ Applies next time Caldrow starts\.$/);
    expect(crashReportsDescription({ on: true, available: true, active: true })).not.toMatch(/Applies/);
  });

  it("sends a test push with notifications off, but not without a topic", async () => {
    useSettings.setState({ notifications: false, ntfyTopic: "   " });
    render(<SettingsView />);
    fireEvent.click(screen.getByTestId("settings-nav-notifications"));
    expect(screen.getByTestId("push-off")).toBeTruthy();
    const button = screen.getByTestId("ntfy-test") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    act(() => useSettings.getState().update({ ntfyTopic: " my-topic " }));
    await act(async () => fireEvent.click(button));
    expect(bridge.callsOf("ntfy_publish")).toEqual([
      { server: "https://ntfy.sh", topic: "my-topic", title: "Caldrow test", message: "Remote notifications are working." },
    ]);
    expect(useToasts.getState().toasts[0]).toMatchObject({ title: "Test sent", body: 'Check your ntfy app for "my-topic".' });
  });

  it("disables the crash-report switch in a build that cannot send them", async () => {
    bridge.handlers.crash_reports_get = () => ({ on: false, available: false, active: false });
    render(<SettingsView />);
    await act(async () => fireEvent.click(screen.getByTestId("settings-nav-privacy")));
    expect((screen.getByTestId("switch-crashReports") as HTMLButtonElement).disabled).toBe(true);
    expect(screen.getByText("This build of Caldrow doesn't send crash reports.")).toBeTruthy();
  });

  it("shows beta updates to administrators only, and says when the build has no release feed", async () => {
    bridge.handlers.update_feed_status = () => ({ configured: false });
    const { unmount } = render(<SettingsView />);
    await act(async () => fireEvent.click(screen.getByTestId("settings-nav-updates")));
    expect(screen.queryByTestId("settings-row-betaUpdates")).toBeNull();
    expect(screen.getByTestId("settings-row-checkUpdates").textContent).toMatch(/doesn't update itself/);
    expect(screen.queryByTestId("check-updates")).toBeNull();
    expect(screen.getByTestId("app-version").textContent).toBe("v0.3.13");
    unmount();
    useAccount.setState({ user: admin });
    render(<SettingsView />);
    await act(async () => undefined);
    expect(screen.getByTestId("settings-row-betaUpdates")).toBeTruthy();
  });

  it("puts the workspace sync line right under its title, with the live note beside it", async () => {
    useAccount.setState({ booted: true, available: true, user: admin });
    render(<SettingsView />);
    await act(async () => fireEvent.click(screen.getByTestId("settings-nav-account")));
    const row = screen.getByTestId("settings-row-workspaceSync");
    const text = [...row.querySelector(".cset-row-text")!.children].map((c) => c.textContent);
    expect(text).toEqual(["Workspace sync", "Only workspaces you share sync to your other computers."]);
    expect(row.querySelector(".cset-row-control")!.textContent).toBe("Syncs every 30 s");
  });

  it("names who is signed in once: the e-mail goes under a name, and stands alone without one", async () => {
    const line = () => [...screen.getByTestId("settings-row-signedIn").querySelector(".cset-row-text")!.children].map((c) => c.textContent);
    useAccount.setState({ booted: true, available: true, user: { email: "ada@example.com", name: "Ada", method: "password", admin: false } });
    const { unmount } = render(<SettingsView />);
    await act(async () => fireEvent.click(screen.getByTestId("settings-nav-account")));
    expect(screen.getByTestId("account-who").textContent).toBe("Ada");
    expect(line()).toContain("ada@example.com · Email & password");
    unmount();
    useAccount.setState({ user: { email: "bo@example.com", name: null, method: "magic", admin: false } });
    render(<SettingsView />);
    await act(async () => fireEvent.click(screen.getByTestId("settings-nav-account")));
    expect(screen.getByTestId("account-who").textContent).toBe("bo@example.com");
    expect(line()).toContain("Email code");
    expect(line().join(" ")).not.toMatch(/bo@example\.com/);
  });

  it("says why there is no sign-in in a build without the account service", async () => {
    useAccount.setState({ booted: true, available: false, user: null });
    render(<SettingsView />);
    await act(async () => fireEvent.click(screen.getByTestId("settings-nav-account")));
    expect(screen.getByTestId("account-who").textContent).toBe("Not signed in");
    const line = [...screen.getByTestId("settings-row-signedIn").querySelector(".cset-row-text")!.children].map((c) => c.textContent).join(" ");
    expect(line).toMatch(/no account service, so there is nothing to sign in to/);
    expect(screen.queryByText("Your session is kept in the keyring, not in the app's storage.")).toBeNull();
  });

  it("resets appearance and is at defaults right after", async () => {
    useSettings.setState({ themeId: "dracula", cursorBlink: false });
    render(<SettingsView />);
    fireEvent.click(screen.getByTestId("settings-nav-appearance"));
    const reset = screen.getByTestId("reset-appearance") as HTMLButtonElement;
    expect(reset.textContent).toBe("Reset…");
    fireEvent.click(reset);
    const current = useConfirm.getState().current!;
    expect(current.title).toBe("Reset appearance?");
    await act(async () => useConfirm.getState().answer(current.id, "confirm"));
    expect(useSettings.getState().themeId).toBe(DEFAULT_SETTINGS.themeId);
    expect(reset.disabled).toBe(true);
    expect(reset.textContent).toBe("At defaults");
  });
});
