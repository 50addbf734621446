import { describe, expect, it } from "vitest";
import { guardOrphanCompositionEnd } from "./compositionGuard";

describe("guardOrphanCompositionEnd", () => {
  function setup() {
    const container = document.createElement("div");
    const textarea = document.createElement("textarea");
    container.append(textarea);
    const seen: string[] = [];
    // The emulator's own listeners sit on the text area.
    for (const type of ["compositionstart", "compositionend"]) textarea.addEventListener(type, () => seen.push(type));
    const remove = guardOrphanCompositionEnd(container, textarea);
    const fire = (type: string) => textarea.dispatchEvent(new CompositionEvent(type, { bubbles: true }));
    return { seen, fire, remove };
  }

  it("lets a composition through and keeps an end without a start from the text area", () => {
    const { seen, fire } = setup();
    fire("compositionend");
    fire("compositionstart");
    fire("compositionend");
    fire("compositionend");
    expect(seen).toEqual(["compositionstart", "compositionend"]);
  });

  it("stops guarding once removed", () => {
    const { seen, fire, remove } = setup();
    remove();
    fire("compositionend");
    expect(seen).toEqual(["compositionend"]);
  });
});
