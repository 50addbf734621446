// The shortcut sheet: every shortcut of the page in one searchable overlay.
import { useState } from "react";
import { keyCaps, shortcutLabel } from "../lib/keymap";
import { filterShortcuts, rowKeys, type ShortcutRow } from "./shortcuts";
import { PaletteFrame } from "../common/PaletteFrame";

/** The chords of a range's key caps, apart at its "to". */
function chordsOf(group: string[]): string[][] {
  const out: string[][] = [[]];
  for (const k of group) {
    if (k === "to") out.push([]);
    else out[out.length - 1].push(k);
  }
  return out;
}

function Caps({ row }: { row: ShortcutRow }) {
  return (
    <span className="sheet-keys">
      {rowKeys(row).map((group, gi) => (
        <span key={gi} className="sheet-alt">
          {gi > 0 && <span className="sheet-or">/</span>}
          {chordsOf(group).map((chord, ci) => (
            <span key={ci} className="sheet-chord">
              {ci > 0 && <span className="sheet-to">to</span>}
              {chord.map((k, i) => (
                <kbd key={i}>{k}</kbd>
              ))}
            </span>
          ))}
        </span>
      ))}
    </span>
  );
}

export function ShortcutSheet({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState("");
  const sections = filterShortcuts(text);
  return (
    <PaletteFrame label="Keyboard shortcuts" wide onClose={onClose} testId="shortcut-sheet">
      <div className="cmdp-input-row">
        <input
          autoFocus
          className="cmdp-input"
          placeholder="Find a shortcut"
          aria-label="Find a shortcut"
          value={text}
          onChange={(e) => setText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Escape" && text) {
              e.preventDefault();
              setText("");
            }
          }}
        />
        <kbd>esc</kbd>
      </div>
      <div className="sheet-body">
        {sections.length === 0 && (
          <div className="cmdp-empty">
            No shortcut matches “{text.trim()}”. {shortcutLabel("commandPalette")} finds any command.
          </div>
        )}
        {sections.map((s) => (
          <section key={s.title} className="sheet-section">
            <h3>{s.title}</h3>
            {s.rows.map((row) => (
              <div key={row.text} className="sheet-row">
                <span className="sheet-text">{row.text}</span>
                <Caps row={row} />
              </div>
            ))}
          </section>
        ))}
      </div>
      <div className="cmdp-foot">
        <span>
          {keyCaps(shortcutLabel("shortcutSheet")).map((k) => <kbd key={k}>{k}</kbd>)} opens this anywhere
        </span>
        <span>
          {keyCaps(shortcutLabel("commandPalette")).map((k) => <kbd key={k}>{k}</kbd>)} runs any command by name
        </span>
      </div>
    </PaletteFrame>
  );
}
