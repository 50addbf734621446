import { describe, expect, it } from "vitest";
import { keyLabel, pageChord, platformText, terminalKeepsKey } from "./keymap";

const ev = (mods: string, key: string, code = "") => ({
  ctrlKey: mods.includes("c"), metaKey: mods.includes("m"), shiftKey: mods.includes("s"), altKey: mods.includes("a"), key, code,
});

describe("key map", () => {
  it.each([
    ["Ctrl+C stays in the terminal", ev("c", "c", "KeyC"), true],
    ["Ctrl+[ stays in the terminal", ev("c", "[", "BracketLeft"), true],
    ["plain letters stay", ev("", "a", "KeyA"), true],
    ["Ctrl+Shift+T goes to the page", ev("cs", "T", "KeyT"), false],
  ])("%s", (_n, e, kept) => expect(terminalKeepsKey(e)).toBe(kept));

  it("maps terminal chords onto the page's shortcuts", () => {
    expect(pageChord(ev("c", "t", "KeyT"), true)).toBeNull();
    expect(pageChord(ev("cs", "T", "KeyT"), true)).toMatchObject({ mod: true, shift: false });
    expect(pageChord(ev("cas", "T", "KeyT"), true)).toMatchObject({ mod: true, shift: true });
    expect(pageChord(ev("cs", "!", "Digit1"), true)).toMatchObject({ mod: false, ctrl: true, shift: true });
    expect(pageChord(ev("cas", "ArrowLeft", "ArrowLeft"), true)).toMatchObject({ mod: true, alt: true, shift: false });
    expect(pageChord(ev("c", "t", "KeyT"), false)).toMatchObject({ mod: true, shift: false });
  });

  it("names keys and platform words the Linux way", () => {
    expect(keyLabel("⌘⇧T")).toBe("Ctrl+Shift+T");
    expect(keyLabel("⌘⌃1")).toBe("Ctrl+1");
    expect(keyLabel("⌘↵")).toBe("Ctrl+Enter");
    expect(platformText("Sync to my other Macs")).toBe("Sync to my other computers");
    expect(platformText("Not on this Mac")).toBe("Not on this computer");
    expect(platformText("Show in Finder")).toBe("Show in file manager");
    expect(platformText("kept in the macOS Keychain")).toBe("kept in the keyring");
  });
});
