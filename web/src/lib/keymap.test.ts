import { describe, expect, it } from "vitest";
import { chordOf, keyLabel, platformText, resolveKey, shortcutLabel, shortcutRange, SHORTCUTS, terminalKeyAction, type KeyContext, type ShortcutId } from "./keymap";
import { chordEvent } from "../test/chordEvent";

const CONTEXTS: KeyContext[] = ["terminal", "editing", "page"];
const at = (label: string, where: KeyContext) => resolveKey(chordEvent(label), where);

describe("key map", () => {
  // chord, then what it means in a focused terminal, in a text field (the chat composer), and on the
  // rest of the page; null: not a page shortcut there.
  const TABLE: [string, string | null, string | null, string | null][] = [
    ["Ctrl+Shift+K", "commandPalette", "commandPalette", "commandPalette"],
    ["Ctrl+K", null, "commandPalette", "commandPalette"],
    ["Ctrl+Shift+P", "quickSwitcher", "quickSwitcher", "quickSwitcher"],
    ["Ctrl+P", null, "quickSwitcher", "quickSwitcher"],
    ["Ctrl+Shift+Enter", "nextWaiting", "nextWaiting", "nextWaiting"],
    ["Ctrl+Enter", "nextWaiting", null, "nextWaiting"],
    ["Ctrl+Shift+3", "workspaceTab 3", "workspaceTab 3", "workspaceTab 3"],
    ["Ctrl+Alt+Shift+[", "previousTab", "previousTab", "previousTab"],
    ["Ctrl+Alt+Shift+]", "nextTab", "nextTab", "nextTab"],
    ["Ctrl+Shift+,", "settings", "settings", "settings"],
    ["Ctrl+,", null, "settings", "settings"],
    ["Ctrl+Alt+Shift+4", "view 4", "view 4", "view 4"],
    ["Ctrl+Shift+N", "newWorkspace", "newWorkspace", "newWorkspace"],
    ["Ctrl+Shift+T", "newTerminal", "newTerminal", "newTerminal"],
    ["Ctrl+T", null, "newTerminal", "newTerminal"],
    ["Ctrl+Alt+Shift+T", "toggleChat", "toggleChat", "toggleChat"],
    ["Ctrl+Shift+W", "closeSession", "closeSession", "closeSession"],
    ["Ctrl+W", null, "closeSession", "closeSession"],
    ["Ctrl+Alt+Shift+W", "closeConnection", "closeConnection", "closeConnection"],
    ["Alt+2", "session 2", "session 2", "session 2"],
    ["Ctrl+2", null, "session 2", "session 2"],
    ["Ctrl+Shift+[", "previousSession", "previousSession", "previousSession"],
    ["Ctrl+[", null, "previousSession", "previousSession"],
    ["Ctrl+Shift+]", "nextSession", "nextSession", "nextSession"],
    ["Ctrl+Tab", null, null, "nextSession"],
    ["Ctrl+Shift+Tab", null, null, "previousSession"],
    ["Ctrl+Right", null, null, "nextSession"],
    ["Ctrl+Shift+\\", "fullView", "fullView", "fullView"],
    ["Ctrl+Alt+5", "layout 5", "layout 5", "layout 5"],
    ["Ctrl+Alt+Left", "moveLeft", "moveLeft", "moveLeft"],
    ["Ctrl+Alt+Down", "moveDown", "moveDown", "moveDown"],
    ["Ctrl+Shift+J", "promptsPalette", "promptsPalette", "promptsPalette"],
    ["Ctrl+Shift+R", "historyPalette", "historyPalette", "historyPalette"],
    ["Ctrl+R", null, "historyPalette", "historyPalette"],
    ["Ctrl+Shift+F", "findInSession", "findInSession", "findInSession"],
    ["Ctrl+Alt+Shift+F", "searchPalette", "searchPalette", "searchPalette"],
    ["Ctrl+?", "shortcutSheet", "shortcutSheet", "shortcutSheet"],
    ["?", null, null, "shortcutSheet"],
    ["Ctrl+`", "chatDrawer", "chatDrawer", "chatDrawer"],
    ["Ctrl+Shift+C", "copy", null, null],
    ["Ctrl+Shift+V", "paste", null, null],
    ["Ctrl+Alt+Shift+V", "pasteBracketed", null, null],
    ["Ctrl+Alt+Shift+K", "clearScrollback", null, null],
    ["Ctrl+Shift+Up", "previousPrompt", null, null],
    ["Ctrl+Shift+0", "fontReset", null, null],
    ["Shift+Enter", "newline", null, null],
    ["Ctrl+Shift+Left", null, null, null],
    ["Ctrl+Shift+`", null, null, null],
  ];
  const named = (label: string, where: KeyContext) => {
    const hit = at(label, where);
    return hit ? [hit.id, hit.n].filter((x) => x != null).join(" ") : null;
  };

  it.each(TABLE)("%s: terminal %s, text field %s, page %s", (label, terminal, editing, page) => {
    expect([named(label, "terminal"), named(label, "editing"), named(label, "page")]).toEqual([terminal, editing, page]);
  });

  it("leaves a terminal every Ctrl, Alt and Ctrl+Alt letter, and Ctrl with the keys shells and editors bind", () => {
    const taken: string[] = [];
    const letters = [..."ABCDEFGHIJKLMNOPQRSTUVWXYZ"];
    const chords = [...letters.flatMap((l) => [`Ctrl+${l}`, `Alt+${l}`, `Ctrl+Alt+${l}`]), "Ctrl+[", "Ctrl+]", "Ctrl+\\", "Ctrl+/", "Ctrl+-", "Ctrl+Space", "Ctrl+2", "Ctrl+6", "Alt+.", "Alt+Backspace", "Ctrl+Left", "Ctrl+Right", "Esc", "Tab", "Enter"];
    for (const chord of chords) if (at(chord, "terminal")) taken.push(chord);
    expect(taken).toEqual([]);
  });

  it("shows each shortcut with a chord of its own, and that chord works where the shortcut is meant to", () => {
    const owners = new Map<string, string>();
    const wrong: string[] = [];
    for (const [id, s] of Object.entries(SHORTCUTS) as [ShortcutId, (typeof SHORTCUTS)[ShortcutId]][]) {
      const range = "range" in s ? s.range : null;
      const numbers = range ? Array.from({ length: range[1] - range[0] + 1 }, (_, i) => range[0] + i) : [undefined];
      for (const n of numbers) {
        const label = shortcutLabel(id, n);
        expect(owners.get(label), `${label} is shown for ${owners.get(label)} and ${id}`).toBeUndefined();
        owners.set(label, id);
        if ("global" in s) continue;
        const where: KeyContext[] = "terminalOnly" in s ? ["terminal"] : CONTEXTS;
        for (const w of where) {
          const hit = at(label, w);
          if (hit?.id !== id || hit.n !== n) wrong.push(`${label} in ${w}: ${JSON.stringify(hit)}`);
        }
      }
    }
    expect(wrong).toEqual([]);
  });

  it("treats the Super key as Ctrl, also in a terminal, and knows keys by place where Shift changes them", () => {
    expect(resolveKey(chordEvent("Ctrl+K", { superKey: true }), "terminal")).toEqual({ id: "commandPalette" });
    expect(chordOf({ ctrlKey: true, metaKey: false, shiftKey: true, altKey: false, key: "{", code: "BracketLeft" })).toBe("Ctrl+Shift+[");
    expect(chordOf({ ctrlKey: true, metaKey: false, shiftKey: true, altKey: false, key: "#", code: "Digit3" })).toBe("Ctrl+Shift+3");
    // A letter counts by what the layout types, so Ctrl+Z is Ctrl+Z on a German keyboard too.
    expect(chordOf({ ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, key: "z", code: "KeyY" })).toBe("Ctrl+Z");
  });

  it.each([
    ["Ctrl+C", null],
    ["Ctrl+Shift+C", "copy"],
    ["Ctrl+Shift+V", "paste"],
    ["Ctrl+Alt+Shift+V", "pasteBracketed"],
    ["Ctrl+Shift+F", "findInSession"],
    ["Ctrl+Shift+K", "page"],
    ["Alt+1", "page"],
    ["Ctrl+Alt+2", "page"],
    ["Ctrl+Enter", "page"],
    ["Ctrl+`", "page"],
    ["Shift+Enter", "newline"],
    ["Enter", null],
    ["Alt+F", null],
  ])("a terminal gives %s to %s", (label, action) => expect(terminalKeyAction(chordEvent(label))).toBe(action));

  it("labels shortcuts, numbered ones and ranges", () => {
    expect(shortcutLabel("workspaceTab", 3)).toBe("Ctrl+Shift+3");
    expect(shortcutRange("session")).toBe("Alt+1 … Alt+9");
    expect(shortcutLabel("shortcutSheet")).toBe("Ctrl+?");
    expect(shortcutLabel("view", 4)).toBe("Ctrl+Alt+Shift+4");
  });

  it("names keys and platform words the Linux way", () => {
    expect(keyLabel("⌘⇧T")).toBe("Ctrl+Shift+T");
    expect(keyLabel("⌘↵")).toBe("Ctrl+Enter");
    expect(keyLabel("⌘⌫")).toBe("Ctrl+Backspace");
    expect(keyLabel("⌘-click")).toBe("Ctrl+click");
    expect(keyLabel("⌘click")).toBe("Ctrl+click");
    expect(keyLabel("⌘-")).toBe("Ctrl+-");
    expect(platformText("Sync to my other Macs")).toBe("Sync to my other computers");
    expect(platformText("Not on this Mac")).toBe("Not on this computer");
    expect(platformText("Remove on all your Macs")).toBe("Remove on all your computers");
    expect(platformText("Show in Finder")).toBe("Show in file manager");
    expect(platformText("kept in the macOS Keychain")).toBe("kept in the keyring");
  });
});
