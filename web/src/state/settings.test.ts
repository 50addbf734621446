import { beforeEach, describe, expect, it } from "vitest";
import { DEFAULT_SETTINGS, SETTINGS_KEY, loadSettings, storedRestoreLayout, useSettings } from "./settings";

beforeEach(() => localStorage.clear());

describe("settings loading", () => {
  it.each([
    ["nothing stored", null, {}],
    ["unparseable JSON", "{nope", {}],
    ["old design: caldrow theme and jetbrains font migrate", { themeId: "caldrow", fontFamilyId: "jetbrains" }, {}],
    ["old design: missing theme and font migrate", { cursorBlink: false }, { cursorBlink: false }],
    ["current design keeps caldrow and jetbrains", { uiTheme: "quiet", themeId: "caldrow", fontFamilyId: "jetbrains" }, { themeId: "caldrow", fontFamilyId: "jetbrains" }],
    ["bad chat size and unknown font reset", { uiTheme: "quiet", chatTextSize: "huge", fontFamilyId: "comic" }, {}],
    ["bad update channel resets", { uiTheme: "quiet", updateChannel: "nightly" }, {}],
    ["unknown theme id is kept", { uiTheme: "quiet", themeId: "gone" }, { themeId: "gone" }],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(SETTINGS_KEY, typeof stored === "string" ? stored : JSON.stringify(stored));
    expect(loadSettings()).toEqual({ ...DEFAULT_SETTINGS, ...expected });
  });
});

describe("settings store", () => {
  it("writes every key in order with uiTheme, after damaged data too", () => {
    localStorage.setItem(SETTINGS_KEY, "{broken");
    useSettings.setState(loadSettings());
    useSettings.getState().update({ cursorStyle: "block" });
    const raw = localStorage.getItem(SETTINGS_KEY)!;
    const stored = JSON.parse(raw);
    expect(Object.keys(stored)).toEqual([...Object.keys(DEFAULT_SETTINGS), "uiTheme"]);
    expect(stored.cursorStyle).toBe("block");
    expect(stored.uiTheme).toBe("quiet");
    expect(useSettings.getState().cursorStyle).toBe("block");
    useSettings.getState().reset();
    expect(useSettings.getState().cursorStyle).toBe("bar");
    expect(JSON.parse(localStorage.getItem(SETTINGS_KEY)!).cursorStyle).toBe("bar");
  });

  it("restoreLayout reader is off only for an explicit false", () => {
    expect(storedRestoreLayout()).toBe(true);
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ restoreLayout: 0 }));
    expect(storedRestoreLayout()).toBe(true);
    localStorage.setItem(SETTINGS_KEY, JSON.stringify({ restoreLayout: false }));
    expect(storedRestoreLayout()).toBe(false);
  });
});
