// The user's page preferences: one object in local storage, read once at start and written on every change.
import { create } from "zustand";
import { readJson, readRaw, isRecord, storeKey, writeJson } from "../lib/storage";
import { isKnownFont } from "../theme/themes";

export const SETTINGS_KEY = storeKey("caldrow.settings.v1", "Settings");
export const PUBLIC_NTFY_SERVER = "https://ntfy.sh";

export interface Settings {
  defaultFontSize: number;
  defaultLineHeight: number;
  defaultAgent: string;
  restoreLayout: boolean;
  claudeOpensChat: boolean;
  coldChatAsk: boolean;
  coldChatOffer: boolean;
  chatTextSize: "s" | "m" | "l" | "xl";
  notifications: boolean;
  pasteMode: "direct" | "bracketed";
  themeId: string;
  fontFamilyId: string;
  backgroundOpacity: number;
  cursorStyle: "bar" | "block" | "underline";
  cursorBlink: boolean;
  ntfyServer: string;
  ntfyTopic: string;
  /** Push the text of a notification too, not only its title (off: terminal and chat text stay here). */
  ntfyDetails: boolean;
  updateChannel: "stable" | "beta";
}

export const DEFAULT_SETTINGS: Settings = {
  defaultFontSize: 12,
  defaultLineHeight: 1.15,
  defaultAgent: "claude",
  restoreLayout: true,
  claudeOpensChat: true,
  coldChatAsk: true,
  coldChatOffer: true,
  chatTextSize: "m",
  notifications: true,
  pasteMode: "direct",
  themeId: "quiet",
  fontFamilyId: "geist-mono",
  backgroundOpacity: 1,
  cursorStyle: "bar",
  cursorBlink: true,
  ntfyServer: PUBLIC_NTFY_SERVER,
  ntfyTopic: "",
  ntfyDetails: false,
  updateChannel: "stable",
};

const KEY_ORDER = Object.keys(DEFAULT_SETTINGS) as (keyof Settings)[];

/** Reads the stored object: defaults, the stored keys laid over them, the old-design migration, then validation. */
export function loadSettings(): Settings {
  if (readRaw(SETTINGS_KEY) == null) return { ...DEFAULT_SETTINGS };
  const stored = readJson(SETTINGS_KEY);
  if (!isRecord(stored)) return { ...DEFAULT_SETTINGS };
  const { uiTheme, ...rest } = stored;
  const out: Record<string, unknown> = { ...DEFAULT_SETTINGS };
  for (const key of KEY_ORDER) if (key in rest) out[key] = rest[key];
  if (uiTheme !== "quiet") {
    if (!("themeId" in rest) || rest.themeId === "caldrow") out.themeId = "quiet";
    if (!("fontFamilyId" in rest) || rest.fontFamilyId === "jetbrains") out.fontFamilyId = "geist-mono";
  }
  if (out.updateChannel !== "stable" && out.updateChannel !== "beta") out.updateChannel = DEFAULT_SETTINGS.updateChannel;
  if (!["s", "m", "l", "xl"].includes(out.chatTextSize as string)) out.chatTextSize = DEFAULT_SETTINGS.chatTextSize;
  if (!isKnownFont(out.fontFamilyId)) out.fontFamilyId = DEFAULT_SETTINGS.fontFamilyId;
  return out as unknown as Settings;
}

function persist(values: Settings): void {
  const ordered: Record<string, unknown> = {};
  for (const key of KEY_ORDER) ordered[key] = values[key];
  ordered.uiTheme = "quiet";
  writeJson(SETTINGS_KEY, ordered);
}

interface SettingsStore extends Settings {
  update(patch: Partial<Settings>): void;
  reset(): void;
}

function pick(s: SettingsStore): Settings {
  const out: Record<string, unknown> = {};
  for (const key of KEY_ORDER) out[key] = s[key];
  return out as unknown as Settings;
}

export const useSettings = create<SettingsStore>()((set, get) => ({
  ...loadSettings(),
  update(patch) {
    const next = { ...pick(get()), ...patch };
    persist(next);
    set(patch);
  },
  reset() {
    persist(DEFAULT_SETTINGS);
    set({ ...DEFAULT_SETTINGS });
  },
}));

export function currentSettings(): Settings {
  return pick(useSettings.getState());
}

// Readers that must work before the store is loaded read the stored object directly.

export function storedRestoreLayout(): boolean {
  const stored = readJson(SETTINGS_KEY);
  return !(isRecord(stored) && stored.restoreLayout === false);
}

export function storedNotificationsOn(): boolean {
  const stored = readJson(SETTINGS_KEY);
  return !(isRecord(stored) && stored.notifications === false);
}

// The settings store for the window's developer tools and the end-to-end tests, which change
// settings the way the page's own controls do and read what was loaded at start.
declare global {
  interface Window {
    __caldrowSettings?: { current: () => Settings; update: (patch: Partial<Settings>) => void };
  }
}
window.__caldrowSettings = { current: currentSettings, update: (patch) => useSettings.getState().update(patch) };
