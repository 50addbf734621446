import { afterEach, describe, expect, it } from "vitest";
import { useState } from "react";
import { fireEvent, render, screen } from "@testing-library/react";
import { installKeysBeforePress } from "./keysBeforePress";

/** An event made at `at` ms on the page's clock, as the web view stamps the user's input. */
function at<E extends Event>(event: E, ms: number): E {
  Object.defineProperty(event, "timeStamp", { value: ms });
  return event;
}
const key = (target: Element, k: string, ms: number, init: KeyboardEventInit = {}) =>
  target.dispatchEvent(at(new KeyboardEvent("keydown", { key: k, bubbles: true, cancelable: true, ...init }), ms));
const press = (target: Element, ms: number) => target.dispatchEvent(at(new PointerEvent("pointerdown", { bubbles: true }), ms));

function Form() {
  const [name, setName] = useState("");
  return (
    <div>
      <input data-testid="name" maxLength={6} value={name} onChange={(e) => setName(e.target.value)} />
      <button data-testid="switch">switch</button>
      <output data-testid="seen">{name}</output>
    </div>
  );
}

let off: (() => void) | null = null;
afterEach(() => off?.());

/** The form with `typed` in its name field, and a press at 100 ms on the switch, which takes the focus. */
function typedThenPressed(typed: string) {
  off = installKeysBeforePress();
  render(<Form />);
  const field = screen.getByTestId("name") as HTMLInputElement;
  const button = screen.getByTestId("switch");
  field.focus();
  fireEvent.change(field, { target: { value: typed } });
  press(button, 100);
  button.focus();
  return { field, button };
}

describe("keys typed before a press that took the focus", () => {
  it("reach the field they were typed in, and what comes after the press goes where the focus is", () => {
    // The press at 100 ms moves the focus to the switch; "n" and "d", made at 90 and 95 ms, come
    // after it; Ctrl+K (a chord) types nothing.
    const { field, button } = typedThenPressed("Seco");
    expect(key(button, "n", 90)).toBe(false);
    expect(key(button, "d", 95)).toBe(false);
    expect(key(button, "k", 96, { ctrlKey: true })).toBe(true);
    expect(screen.getByTestId("seen").textContent).toBe("Second");
    expect(document.activeElement).toBe(button);
    // A key made after the press is the switch's, and so is every key after it.
    expect(key(button, " ", 110)).toBe(true);
    expect(key(button, "x", 99)).toBe(true);
    expect(field.value).toBe("Second");
  });

  it("keep to the field's length, and leave a press inside the field alone", () => {
    const { field, button } = typedThenPressed("Sixsix");
    key(button, "7", 90);
    expect(field.value).toBe("Sixsix");
    field.focus();
    press(field, 200);
    expect(key(field, "a", 190)).toBe(true);
  });
});
