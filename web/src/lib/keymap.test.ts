import { describe, expect, it } from "vitest";
import { keyLabel, pageChord, platformText, terminalKeepsKey, terminalKeyAction, terminalKeyLabel } from "./keymap";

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

  it.each([
    ["Ctrl+C is the shell's", ev("c", "c", "KeyC"), null],
    ["Ctrl+V is the shell's", ev("c", "v", "KeyV"), null],
    ["Ctrl+Shift+C copies", ev("cs", "C", "KeyC"), "copy"],
    ["Ctrl+Shift+V pastes", ev("cs", "V", "KeyV"), "paste"],
    ["Ctrl+Alt+Shift+V always brackets", ev("cas", "V", "KeyV"), "pasteForced"],
    ["Ctrl+Shift+A selects all", ev("cs", "A", "KeyA"), "selectAll"],
    ["Ctrl+Shift+Up jumps to the prompt", ev("cs", "ArrowUp", "ArrowUp"), "promptUp"],
    ["Ctrl+Shift+F searches", ev("cs", "F", "KeyF"), "search"],
    ["Ctrl+Alt+Shift+K clears", ev("cas", "K", "KeyK"), "clear"],
    ["Ctrl+Shift+K is the command palette", ev("cs", "K", "KeyK"), "page"],
    ["Ctrl+Shift+0 resets the font", ev("cs", ")", "Digit0"), "fontReset"],
    ["Ctrl+Shift+T is the page's", ev("cs", "T", "KeyT"), "page"],
    ["Ctrl+` is the page's", ev("c", "`", "Backquote"), "page"],
    ["Ctrl+Enter is marked for the page", ev("c", "Enter", "Enter"), "pass"],
    ["Shift+Enter types a newline", ev("s", "Enter", "Enter"), "newline"],
    ["plain Enter is the shell's", ev("", "Enter", "Enter"), null],
  ])("terminal: %s", (_n, e, action) => expect(terminalKeyAction(e)).toBe(action));

  it("labels terminal chords", () => {
    expect(terminalKeyLabel("⌘C")).toBe("Ctrl+Shift+C");
    expect(terminalKeyLabel("⌘⇧K")).toBe("Ctrl+Alt+Shift+K");
    expect(pageChord(ev("c", "Enter", "Enter"), true)).toMatchObject({ mod: true, shift: false });
  });

  it("names keys and platform words the Linux way", () => {
    expect(keyLabel("⌘⇧T")).toBe("Ctrl+Shift+T");
    expect(keyLabel("⌘⌃1")).toBe("Ctrl+1");
    expect(keyLabel("⌘↵")).toBe("Ctrl+Enter");
    expect(platformText("Sync to my other Macs")).toBe("Sync to my other computers");
    expect(platformText("Not on this Mac")).toBe("Not on this computer");
    expect(platformText("Remove on all your Macs")).toBe("Remove on all your computers");
    expect(platformText("Show in Finder")).toBe("Show in file manager");
    expect(platformText("kept in the macOS Keychain")).toBe("kept in the keyring");
  });
});
