// The review's keys, listed.
import { keyLabel } from "../lib/keymap";

export function KeysPanel() {
  // Each key in the page's glyphs, named for this platform by the one key-label helper.
  const keys: [string[], string][] = [
    [["j", "k"], "next / previous file"],
    [["n", "p"], "next / previous hunk"],
    [["c"], "ask the chat's agent about this line"],
    [["r"], "reviewed / not"],
    [["s"], "stage / unstage the file"],
    [["⇧S"], "stage / unstage the hunk"],
    [["x"], "pick a line to stage"],
    [["⇧↑", "⇧↓"], "pick the next lines too"],
    [["↵"], "reviewed, next file"],
    [["⌘↵"], "commit"],
    [["Esc"], "drop the picks / close"],
  ];
  return (
    <div className="review-keys" data-testid="review-keys">
      <h3>Keyboard</h3>
      <dl>
        {keys.map(([glyphs, v]) => (
          <div key={v}>
            <dt>{glyphs.map(keyLabel).join("  ")}</dt>
            <dd>{v}</dd>
          </div>
        ))}
      </dl>
    </div>
  );
}
