import { describe, expect, it } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { BlankRenderer, drawWithDom, drawsNothing, releaseToBlank } from "./blankRenderer";

class DomRenderer {
  dimensions = { css: { cell: { width: 7, height: 15 } } };
}

// The emulator's core as far as renderers go: like the real one, it builds its DOM renderer when the
// renderer it had is let go.
class FakeCore {
  _renderService = {
    dimensions: { css: { cell: { width: 8, height: 16 } } } as unknown,
    _renderer: { value: undefined as unknown },
    setRenderer(r: unknown) {
      this._renderer.value = r;
      this.dimensions = (r as { dimensions: unknown }).dimensions;
    },
  };
  _createRenderer(): unknown {
    return new DomRenderer();
  }
  letRendererGo() {
    this._renderService.setRenderer(this._createRenderer());
  }
}

const terminal = () => {
  const core = new FakeCore();
  return { core, term: { _core: core } as unknown as Terminal };
};
const current = (core: FakeCore) => core._renderService._renderer.value;

describe("a hidden terminal's blank renderer", () => {
  it("takes the DOM renderer's place when the renderer goes, with the measures the emulator had", () => {
    const { core, term } = terminal();
    expect(drawsNothing(term)).toBe(false);
    releaseToBlank(term, () => core.letRendererGo());
    expect(current(core)).toBeInstanceOf(BlankRenderer);
    expect(drawsNothing(term)).toBe(true);
    expect(core._renderService.dimensions).toEqual({ css: { cell: { width: 8, height: 16 } } });
    // Only that once: the emulator's own way of making renderers is back.
    expect(Object.prototype.hasOwnProperty.call(core, "_createRenderer")).toBe(false);
    core.letRendererGo();
    expect(current(core)).toBeInstanceOf(DomRenderer);
  });

  it("puts the DOM renderer back for a terminal that shows without a renderer of its own, and leaves any other alone", () => {
    const { core, term } = terminal();
    releaseToBlank(term, () => core.letRendererGo());
    drawWithDom(term);
    expect(current(core)).toBeInstanceOf(DomRenderer);
    expect(drawsNothing(term)).toBe(false);
    const dom = current(core);
    drawWithDom(term);
    expect(current(core)).toBe(dom);
  });

  it("restores the way of making renderers when letting go throws, and lets go as is without the emulator's internals", () => {
    const { core, term } = terminal();
    expect(() =>
      releaseToBlank(term, () => {
        throw new Error("gone");
      }),
    ).toThrow("gone");
    core.letRendererGo();
    expect(current(core)).toBeInstanceOf(DomRenderer);

    let released = 0;
    releaseToBlank({} as Terminal, () => void released++);
    drawWithDom({} as Terminal);
    expect(released).toBe(1);
  });
});
