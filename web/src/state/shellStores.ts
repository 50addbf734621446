// UI state of the application shell: the current view, the open workspace tabs, the workspace
// menu's folded groups, and the flags of the overlays.
import { create } from "zustand";
import { isRecord, readJson, readRaw, storeKey, stringArray, writeJson, writeRaw } from "../lib/storage";

export type ViewId = "home" | "terminals" | "hosts" | "snippets" | "prompts" | "ports" | "keychain" | "files" | "settings";
export const VIEWS: ViewId[] = ["home", "terminals", "hosts", "snippets", "prompts", "ports", "keychain", "files", "settings"];
const VIEW_KEY = storeKey("caldrow.view.v1", "Window layout");
const TABS_KEY = storeKey("caldrow.openWorkspaceTabs.v1", "Window layout");
const FOLD_KEY = storeKey("caldrow.wsMenu.groups.v1", "Window layout");

export const RAIL_VIEWS: { view: ViewId; label: string }[] = [
  { view: "terminals", label: "Terminals" },
  { view: "hosts", label: "Hosts" },
  { view: "snippets", label: "Snippets" },
  { view: "prompts", label: "Prompts" },
  { view: "ports", label: "Port Forwarding" },
  { view: "keychain", label: "Keychain" },
  { view: "files", label: "Files" },
];

export function loadView(): ViewId {
  const v = readRaw(VIEW_KEY);
  return VIEWS.includes(v as ViewId) ? (v as ViewId) : "terminals";
}

export const useView = create<{ view: ViewId; setView(v: ViewId): void }>()((set) => ({
  view: loadView(),
  setView(view) {
    writeRaw(VIEW_KEY, view);
    set({ view });
  },
}));

interface TabsStore {
  ids: string[];
  open(id: string): void;
  close(id: string): void;
  prune(ids: Set<string>): void;
  reorder(order: string[]): void;
}

function saveTabs(ids: string[]) {
  writeJson(TABS_KEY, ids);
  return { ids };
}

export const useOpenTabs = create<TabsStore>()((set, get) => ({
  ids: stringArray(readJson(TABS_KEY)),
  open(id) {
    if (!get().ids.includes(id)) set(saveTabs([...get().ids, id]));
  },
  close(id) {
    if (get().ids.includes(id)) set(saveTabs(get().ids.filter((x) => x !== id)));
  },
  prune(keep) {
    const next = get().ids.filter((x) => keep.has(x));
    if (next.length !== get().ids.length) set(saveTabs(next));
  },
  reorder(order) {
    const cur = get().ids;
    const first = order.filter((x, i) => cur.includes(x) && order.indexOf(x) === i);
    const next = [...first, ...cur.filter((x) => !first.includes(x))];
    if (next.join("\n") !== cur.join("\n")) set(saveTabs(next));
  },
}));

function loadFolds(): Record<string, boolean> {
  const v = readJson(FOLD_KEY);
  const out: Record<string, boolean> = {};
  if (isRecord(v)) for (const [k, b] of Object.entries(v)) if (typeof b === "boolean") out[k] = b;
  return out;
}

export const useMenuFolds = create<{ open: Record<string, boolean>; setOpen(group: string, open: boolean, existing: string[]): void }>()(
  (set, get) => ({
    open: loadFolds(),
    setOpen(group, open, existing) {
      const keep = new Set([...existing, group]);
      const next = Object.fromEntries(Object.entries({ ...get().open, [group]: open }).filter(([k]) => keep.has(k)));
      writeJson(FOLD_KEY, next);
      set({ open: next });
    },
  }),
);

/** The sections of a workspace's settings dialog. */
export type SettingsSection = "general" | "agent" | "env" | "mcp" | "danger";

export interface ShellFlags {
  newWorkspace: { group?: string } | null;
  usage: boolean;
  searchPalette: boolean;
  quickSwitcher: boolean;
  promptsPalette: boolean;
  historyPalette: boolean;
  shortcutSheet: boolean;
  commandPalette: boolean;
  settingsFor: string | null;
  /** The section of workspace settings to open on. */
  settingsSection: SettingsSection | null;
  onboarding: boolean;
  /** The What's new dialog, opened at the releases after `since` or at the latest ones. */
  whatsNew: { since?: string } | null;
}

const NO_FLAGS: ShellFlags = {
  newWorkspace: null,
  usage: false,
  searchPalette: false,
  quickSwitcher: false,
  promptsPalette: false,
  historyPalette: false,
  shortcutSheet: false,
  commandPalette: false,
  settingsFor: null,
  settingsSection: null,
  onboarding: false,
  whatsNew: null,
};

export const useShellFlags = create<ShellFlags & { set(p: Partial<ShellFlags>): void; closeAll(): void }>()((set) => ({
  ...NO_FLAGS,
  set: (p) => set(p),
  closeAll: () => set(NO_FLAGS),
}));

/** The shell counts as modal while the new-workspace, workspace settings or usage dialog is open. */
export function shellIsModal(f: ShellFlags): boolean {
  return !!f.newWorkspace || !!f.settingsFor || f.usage;
}

export function flagsKey(f: ShellFlags): string {
  return JSON.stringify([f.newWorkspace, f.usage, f.searchPalette, f.quickSwitcher, f.promptsPalette, f.historyPalette, f.shortcutSheet, f.commandPalette, f.settingsFor, f.onboarding, f.whatsNew]);
}
