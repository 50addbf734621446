// A path input that completes folder names as the user types.
import { useEffect, useRef, useState } from "react";
import { commands } from "../ipc/commands";
import { completionQuery, suggestionsFor, type Suggestion } from "./folderCompletion";
import { tildify } from "../lib/paths";

interface Props {
  value: string;
  onChange: (v: string) => void;
  placeholder?: string;
  label?: string;
  inputRef?: React.RefObject<HTMLInputElement | null>;
  testId?: string;
  onEnter?: () => void;
}

export function FolderField({ value, onChange, placeholder, label, inputRef, testId, onEnter }: Props) {
  const [focused, setFocused] = useState(false);
  const [items, setItems] = useState<Suggestion[]>([]);
  const [sel, setSel] = useState(-1);
  const [hidden, setHidden] = useState(false);
  const generation = useRef(0);

  useEffect(() => {
    const gen = ++generation.current;
    setSel(-1);
    if (!focused) return setItems([]);
    const q = completionQuery(value);
    if (!q) return setItems([]);
    const timer = setTimeout(async () => {
      try {
        const resolved = await commands.fsResolveDir(q.parent);
        const names = await commands.fsListDirs(resolved);
        if (gen === generation.current) setItems(suggestionsFor(q, Array.isArray(names) ? names : []));
      } catch {
        if (gen === generation.current) setItems([]);
      }
    }, 90);
    return () => clearTimeout(timer);
  }, [value, focused]);

  const shown = focused && !hidden && items.length > 0;
  const take = (s: Suggestion) => {
    setHidden(false);
    onChange(s.path);
  };

  const onKeyDown = (e: React.KeyboardEvent<HTMLInputElement>) => {
    if (shown) {
      if (e.key === "ArrowDown") {
        e.preventDefault();
        return setSel((i) => (i + 1 >= items.length ? -1 : i + 1));
      }
      if (e.key === "ArrowUp") {
        e.preventDefault();
        return setSel((i) => (i < 0 ? items.length - 1 : i - 1));
      }
      const prefix = completionQuery(value)?.prefix ?? "";
      if ((e.key === "Tab" && !e.shiftKey && (prefix || sel >= 0)) || (e.key === "ArrowRight" && sel >= 0)) {
        e.preventDefault();
        return take(items[sel >= 0 ? sel : 0]);
      }
      if (e.key === "Enter" && !e.metaKey && !e.ctrlKey && sel >= 0) {
        e.preventDefault();
        return take(items[sel]);
      }
      if (e.key === "Escape") {
        e.preventDefault();
        e.stopPropagation();
        return setHidden(true);
      }
    }
    if (e.key === "Enter" && !e.metaKey && !e.ctrlKey && onEnter) {
      e.preventDefault();
      onEnter();
    }
  };

  return (
    <div className="folder-field">
      <input
        ref={inputRef}
        className="quiet-textfield is-mono"
        value={value}
        placeholder={placeholder}
        aria-label={label}
        spellCheck={false}
        autoComplete="off"
        data-testid={testId}
        onChange={(e) => {
          setHidden(false);
          onChange(e.target.value);
        }}
        onFocus={() => setFocused(true)}
        onBlur={() => setFocused(false)}
        onKeyDown={onKeyDown}
      />
      {shown && (
        <ul className="folder-suggestions" role="listbox" data-testid="folder-suggestions">
          {items.map((s, i) => (
            <li
              key={s.path}
              role="option"
              aria-selected={i === sel}
              className={i === sel ? "is-selected" : ""}
              onMouseDown={(e) => {
                e.preventDefault();
                take(s);
              }}
            >
              <span className="folder-name">{s.name}</span>
              <span className="folder-path">{tildify(s.path)}</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
