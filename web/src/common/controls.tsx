// Form controls of settings-like pages.
import { useRef } from "react";
import { SlidingPill } from "./pill";

export function Switch({ checked, onChange, label, disabled, testId }: { checked: boolean; onChange: (v: boolean) => void; label?: string; disabled?: boolean; testId?: string }) {
  return (
    <button
      type="button"
      className={`quiet-switch${checked ? " is-on" : ""}`}
      role="switch"
      aria-checked={checked}
      aria-label={label}
      disabled={disabled}
      data-testid={testId}
      onClick={() => onChange(!checked)}
    >
      <span className="quiet-switch-knob" />
    </button>
  );
}

export interface SegOption<T extends string> {
  value: T;
  label: string;
  tip?: string;
  testId?: string;
}

/** The step an arrow key takes in a group: +1, -1, or 0 for any other key (or an arrow with a modifier). */
function arrowStep(e: React.KeyboardEvent<HTMLElement>): number {
  if (e.ctrlKey || e.metaKey || e.altKey) return 0;
  return e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
}

/** Arrow keys in a radio group or a tab list: the next or previous choice, wrapping, and the focus on
 * it. Answers whether it took the key. */
export function moveChoice<T>(e: React.KeyboardEvent<HTMLElement>, values: readonly T[], value: T, onChange: (v: T) => void): boolean {
  const d = arrowStep(e);
  if (!d) return false;
  e.preventDefault();
  const group = e.currentTarget;
  const i = values.indexOf(value);
  onChange(values[(i + d + values.length) % values.length]);
  requestAnimationFrame(() => group.querySelector<HTMLElement>('[aria-checked="true"], [aria-selected="true"]')?.focus());
  return true;
}

/** Arrow keys in a radio group whose choice is made only by Space, Enter or a click: the focus goes to
 * the next or previous choice, wrapping, and the choice stays. Answers whether it took the key. */
export function moveFocusAmongChoices(e: React.KeyboardEvent<HTMLElement>): boolean {
  const d = arrowStep(e);
  if (!d) return false;
  e.preventDefault();
  const items = [...e.currentTarget.querySelectorAll<HTMLElement>('[role="radio"]')];
  const i = items.indexOf(document.activeElement as HTMLElement);
  const from = i >= 0 ? i : items.findIndex((el) => el.getAttribute("aria-checked") === "true");
  items[(from + d + items.length) % items.length]?.focus();
  return true;
}

export function Segmented<T extends string>({ value, options, onChange, label }: { value: T; options: SegOption<T>[]; onChange: (v: T) => void; label?: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => moveChoice(e, options.map((o) => o.value), value, onChange);
  return (
    <div ref={ref} className="quiet-seg" role="radiogroup" aria-label={label} onKeyDown={onKeyDown}>
      <SlidingPill container={ref} selector='[aria-checked="true"]' deps={[value, options.length]} />
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          tabIndex={o.value === value ? 0 : -1}
          className={o.value === value ? "is-on" : ""}
          data-tip={o.tip}
          data-testid={o.testId}
          onClick={() => onChange(o.value)}
        >
          {o.label}
        </button>
      ))}
    </div>
  );
}

/** Clamps to the range and rounds to four decimals. */
export function clampStep(v: number, min: number, max: number): number {
  const c = Math.min(max, Math.max(min, Number.isFinite(v) ? v : min));
  return Math.round(c * 10000) / 10000;
}

export function Stepper({ value, min, max, step, unit = "", decimals = 0, onChange, label }: {
  value: number;
  min: number;
  max: number;
  step: number;
  unit?: string;
  decimals?: number;
  onChange: (v: number) => void;
  label?: string;
}) {
  const set = (v: number) => onChange(clampStep(v, min, max));
  const onKeyDown = (e: React.KeyboardEvent) => {
    const k = e.key;
    if (k === "ArrowUp" || k === "ArrowRight") set(value + step);
    else if (k === "ArrowDown" || k === "ArrowLeft") set(value - step);
    else if (k === "Home") set(min);
    else if (k === "End") set(max);
    else return;
    e.preventDefault();
  };
  return (
    <div className="quiet-stepper">
      <button type="button" aria-label="Decrease" disabled={value <= min} onClick={() => set(value - step)}>
        −
      </button>
      <span role="spinbutton" tabIndex={0} aria-label={label} aria-valuenow={value} aria-valuemin={min} aria-valuemax={max} onKeyDown={onKeyDown}>
        {value.toFixed(decimals)}
        {unit}
      </span>
      <button type="button" aria-label="Increase" disabled={value >= max} onClick={() => set(value + step)}>
        +
      </button>
    </div>
  );
}

export function Slider({ value, min, max, step, format, onChange, label }: {
  value: number;
  min: number;
  max: number;
  step: number;
  format: (v: number) => string;
  onChange: (v: number) => void;
  label?: string;
}) {
  return (
    <div className="quiet-slider">
      <input type="range" min={min} max={max} step={step} value={value} aria-label={label} onChange={(e) => onChange(clampStep(Number(e.target.value), min, max))} />
      <span>{format(value)}</span>
    </div>
  );
}

export function Select<T extends string>({ value, options, onChange, label, width }: { value: T; options: { value: T; label: string }[]; onChange: (v: T) => void; label?: string; width?: number }) {
  return (
    <select className="quiet-select" aria-label={label} value={value} style={width ? { width } : undefined} onChange={(e) => onChange(e.target.value as T)}>
      {options.map((o) => (
        <option key={o.value} value={o.value}>
          {o.label}
        </option>
      ))}
    </select>
  );
}
