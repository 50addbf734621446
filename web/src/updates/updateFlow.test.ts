import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { useToasts } from "../common/toasts";
import { useConfirm } from "../common/confirm";
import { useAccount } from "../account/accountStore";
import { useSettings, DEFAULT_SETTINGS } from "../state/settings";
import { useWorkspaceState } from "../state/workspaceState";
import { checkForUpdates, installUpdate, progressBody, updateMessage } from "./updateFlow";

let bridge: FakeBridge;
const settle = () => new Promise((r) => setTimeout(r, 0));
const toasts = () => useToasts.getState().toasts.map((t) => [t.kind, t.title, t.body]);
const info = { version: "0.4.0", currentVersion: "0.3.13", notes: null, beta: false };

beforeEach(() => {
  useToasts.getState().clear();
  useConfirm.setState({ current: null, queue: [] });
  useSettings.setState({ ...DEFAULT_SETTINGS });
  useAccount.setState({ user: null });
  useWorkspaceState.setState({ sessions: [] });
  bridge = installFakeBridge({ update_check: () => null });
});

describe("checkForUpdates", () => {
  it("checks the stable channel for a user who is not an administrator", async () => {
    useSettings.setState({ updateChannel: "beta" });
    await checkForUpdates();
    expect(bridge.callsOf("update_check")).toEqual([{ channel: "stable" }]);
    expect(toasts()).toEqual([["success", "You're up to date", "No newer version available."]]);

    useAccount.setState({ user: { email: "a@b.c", name: null, method: "", admin: true } });
    useToasts.getState().clear();
    await checkForUpdates();
    expect(bridge.callsOf("update_check")[1]).toEqual({ channel: "beta" });
    expect(toasts()[0][2]).toBe("No newer stable or beta version available.");
  });

  it("stays silent when up to date or failing, and offers a found update", async () => {
    await checkForUpdates({ silent: true });
    bridge.handlers.update_check = () => {
      throw "This build of Caldrow doesn't update itself.";
    };
    await checkForUpdates({ silent: true });
    expect(toasts()).toEqual([]);
    await checkForUpdates();
    expect(toasts()).toEqual([["error", "Update check failed", "This build of Caldrow doesn't update itself."]]);

    useToasts.getState().clear();
    bridge.handlers.update_check = () => ({ ...info, beta: true, version: "0.5.0-beta.1" });
    await checkForUpdates({ silent: true });
    const [t] = useToasts.getState().toasts;
    expect(t.title).toBe("Caldrow 0.5.0-beta.1 (beta) is available");
    expect(t.duration).toBe(0);
    expect(t.action?.label).toBe("Update…");
  });

  it("runs one check at a time", async () => {
    let release!: () => void;
    bridge.handlers.update_check = () => new Promise<null>((r) => (release = () => r(null)));
    const first = checkForUpdates({ silent: true });
    await checkForUpdates({ silent: true });
    await settle();
    expect(bridge.callsOf("update_check")).toHaveLength(1);
    release();
    await first;
  });
});

describe("the confirmation", () => {
  it.each([
    [{ notes: "• Faster\n• Smaller", beta: false }, 2, "A new version is available. It downloads, installs and relaunches Caldrow. Your 2 open sessions (terminals and Claude chats) will close; conversations can be resumed after.", ["Faster", "Smaller"]],
    [{ notes: "Big changes\n• One", beta: false }, 1, "Big changes. It downloads, installs and relaunches Caldrow. Your 1 open session (terminals and Claude chats) will close; conversations can be resumed after.", ["One"]],
    [{ notes: null, beta: true }, 0, "A new beta — early features that may still have rough edges. It downloads, installs and relaunches Caldrow.", []],
  ])("%j with %i sessions", (patch, open, message, items) => {
    expect(updateMessage({ ...info, ...patch }, open)).toEqual({ message, items });
  });

  it("asks before installing and does nothing on refusal", async () => {
    bridge.handlers.update_check = () => info;
    const done = checkForUpdates();
    await settle();
    const current = useConfirm.getState().current!;
    expect(current.title).toBe("Update to 0.4.0?");
    expect(current.confirmLabel).toBe("Update & relaunch");
    useConfirm.getState().answer(current.id, "cancel");
    await done;
    expect(bridge.callsOf("update_install")).toEqual([]);
  });
});

describe("installUpdate", () => {
  it("shows the percentage, then relaunches", async () => {
    let finish!: () => void;
    bridge.handlers.update_install = () => new Promise<null>((r) => (finish = () => r(null)));
    bridge.handlers["plugin:process|restart"] = () => null;
    const done = installUpdate("0.4.0");
    await settle();
    bridge.emit("update-progress", { downloaded: 512, total: 1024 });
    expect(toasts()).toEqual([["info", "Downloading update…", "Version 0.4.0 · 50%"]]);
    finish();
    await done;
    expect(toasts()[0][1]).toBe("Installed — relaunching…");
    expect(bridge.callsOf("plugin:process|restart")).toHaveLength(1);
  });

  it("reports a failure and stops listening", async () => {
    bridge.handlers.update_install = () => {
      throw "The signature verification failed";
    };
    await installUpdate("0.4.0");
    expect(toasts()).toEqual([["error", "Update failed", "The signature verification failed"]]);
    bridge.emit("update-progress", { downloaded: 1, total: 2 });
    expect(toasts()).toHaveLength(1);
  });

  it("shows no percentage without a length", () => {
    expect(progressBody("0.4.0", { downloaded: 10, total: null })).toBe("Version 0.4.0");
    expect(progressBody("0.4.0", { downloaded: 10, total: 5 })).toBe("Version 0.4.0 · 100%");
  });
});
