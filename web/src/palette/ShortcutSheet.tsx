// The shortcut sheet: every shortcut of the page in one searchable overlay.
import { useState } from "react";
import { keyLabel } from "../lib/keymap";
import { filterShortcuts, rowKeys } from "./shortcuts";
import { PaletteFrame } from "./PaletteFrame";

function Caps({ keys, terminal }: { keys: string; terminal?: boolean }) {
  return (
    <span className="sheet-keys">
      {rowKeys(keys, terminal).map((group, gi) => (
        <span key={gi} className="sheet-alt">
          {gi > 0 && <span className="sheet-or">/</span>}
          {group.map((k, i) =>
            k === "to" ? (
              <span key={i} className="sheet-to">to</span>
            ) : (
              k.split("+").map((cap, ci) => <kbd key={`${i}-${ci}`}>{cap}</kbd>)
            ),
          )}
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
            No shortcut matches “{text.trim()}”. {keyLabel("⌘K")} finds any command.
          </div>
        )}
        {sections.map((s) => (
          <section key={s.title} className="sheet-section">
            <h3>{s.title}</h3>
            {s.rows.map((row) => (
              <div key={row.keys + row.text} className="sheet-row">
                <span className="sheet-text">{row.text}</span>
                <Caps keys={row.keys} terminal={s.terminal || row.terminal} />
              </div>
            ))}
          </section>
        ))}
      </div>
      <div className="cmdp-foot">
        <span><kbd>?</kbd> opens this anywhere</span>
        <span>
          {keyLabel("⌘K").split("+").map((k) => <kbd key={k}>{k}</kbd>)} runs any command by name
        </span>
      </div>
    </PaletteFrame>
  );
}
