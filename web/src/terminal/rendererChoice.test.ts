import { afterEach, describe, expect, it } from "vitest";
import type { Terminal } from "@xterm/xterm";
import { installFakeBridge } from "../test/fakeBridge";
import { BlankRenderer } from "./blankRenderer";
import { chooseRenderer } from "./rendererChoice";
import type { AttachRenderer } from "./rendererSlot";

class DomRenderer {
  dimensions = { css: { cell: { width: 7, height: 15 } } };
}

// The emulator's core as far as renderers go: it builds its DOM renderer when asked for one.
function terminal() {
  const service = {
    dimensions: { css: { cell: { width: 7, height: 15 } } } as unknown,
    _renderer: { value: new DomRenderer() as unknown },
    setRenderer(r: unknown) {
      this._renderer.value = r;
      this.dimensions = (r as { dimensions: unknown }).dimensions;
    },
  };
  const term = { _core: { _renderService: service, _createRenderer: () => new DomRenderer() } } as unknown as Terminal;
  return { term, current: () => service._renderer.value };
}

const webgl: AttachRenderer = () => ({ dispose: () => undefined });

afterEach(() => {
  delete window.__CALDROW__;
});

describe("a terminal's renderer", () => {
  it.each([
    ["the shell says OpenGL is hardware", false, true],
    ["the shell says OpenGL is software-only", true, false],
    ["the shell says nothing", undefined, true],
  ])("is WebGL unless OpenGL is software-only: %s", (_case, softwareGl, isWebgl) => {
    installFakeBridge();
    if (softwareGl !== undefined) window.__CALDROW__ = { ...window.__CALDROW__!, softwareGl };
    expect(chooseRenderer(terminal().term, webgl) === webgl).toBe(isWebgl);
  });

  it("under software GL draws with the DOM while shown, nothing once out of sight, and the DOM again when it shows", () => {
    const { term, current } = terminal();
    const attach = chooseRenderer(term, webgl, true);
    const dom = current();
    const shown = attach(() => undefined);
    expect(current()).toBe(dom);
    // Let go while it still shows (the context budget): it goes on drawing.
    shown.dispose(true);
    expect(current()).toBe(dom);
    attach(() => undefined).dispose(false);
    expect(current()).toBeInstanceOf(BlankRenderer);
    expect((current() as BlankRenderer).dimensions).toEqual({ css: { cell: { width: 7, height: 15 } } });
    attach(() => undefined);
    expect(current()).toBeInstanceOf(DomRenderer);
    expect(current()).not.toBe(dom);
  });
});
