import { describe, expect, it } from "vitest";
import { resolveKey, SHORTCUTS, type KeyContext } from "../lib/keymap";
import { chordEvent } from "../test/chordEvent";
import { filterShortcuts, rowKeys, SHORTCUT_SECTIONS } from "./shortcuts";

const CONTEXTS: KeyContext[] = ["terminal", "editing", "page"];

describe("shortcut sheet", () => {
  it("every chord the sheet shows for a page shortcut does it, in a terminal, a text field and the page", () => {
    const wrong: string[] = [];
    let checked = 0;
    for (const row of SHORTCUT_SECTIONS.flatMap((s) => s.rows)) {
      row.ids?.forEach((id, i) => {
        const s = SHORTCUTS[id];
        if ("global" in s) return;
        const where: KeyContext[] = "terminalOnly" in s ? ["terminal"] : CONTEXTS;
        // A range shows its first and last chord; both must be that shortcut with that number.
        for (const label of row.keys[i].split(" … ")) {
          for (const w of where) {
            checked++;
            const hit = resolveKey(chordEvent(label), w);
            const n = "range" in s ? Number(label.slice(-1)) : undefined;
            if (hit?.id !== id || hit.n !== n) wrong.push(`“${row.text}” shows ${label}; in ${w} that is ${JSON.stringify(hit)}`);
          }
        }
      });
    }
    expect(wrong).toEqual([]);
    expect(checked).toBeGreaterThan(0);
  });

  it("shows no chord for two different things", () => {
    const seen = new Map<string, string>();
    const twice: string[] = [];
    for (const row of SHORTCUT_SECTIONS.flatMap((s) => s.rows)) {
      for (const chord of row.keys.flatMap((k) => k.split(" … "))) {
        const other = seen.get(chord);
        // The chat and the files view each handle their own plain keys (Esc, /, F2) in their own place.
        if (other && other !== row.text && row.ids) twice.push(`${chord}: “${other}” and “${row.text}”`);
        if (row.ids) seen.set(chord, row.text);
      }
    }
    expect(twice).toEqual([]);
  });

  it("draws keys as caps, ranges with 'to' and alternatives apart", () => {
    const row = (text: string) => SHORTCUT_SECTIONS.flatMap((s) => s.rows).find((r) => r.text === text)!;
    expect(rowKeys(row("Workspace tab 1–9"))).toEqual([["Ctrl", "Shift", "1", "to", "Ctrl", "Shift", "9"]]);
    expect(rowKeys(row("Previous / next session"))).toEqual([["Ctrl", "Shift", "["], ["Ctrl", "Shift", "]"]]);
    expect(rowKeys(row("Force-bracketed paste"))).toEqual([["Ctrl", "Alt", "Shift", "V"]]);
    expect(rowKeys(row("Files: delete (asks first)"))).toEqual([["Ctrl", "Backspace"]]);
  });

  it("finds rows by description, section or keys and drops empty sections", () => {
    expect(filterShortcuts("quick").flatMap((s) => s.rows.map((r) => r.text))).toEqual(["Quick switcher"]);
    expect(filterShortcuts("terminal").map((s) => s.title)).toContain("Terminal");
    expect(filterShortcuts("ctrl+shift+c").flatMap((s) => s.rows.map((r) => r.text))).toContain("Copy selection");
    expect(filterShortcuts("zzzz")).toEqual([]);
  });
});
