import { describe, expect, it } from "vitest";
import { releaseCanvas } from "./canvasRelease";

// A stand-in canvas that records its size at the moment its context is lost.
function canvas(kind: "webgl2" | "2d") {
  const c = {
    width: 900,
    height: 500,
    sizeAtLoss: null as [number, number] | null,
    getContext(type: string) {
      if (type !== kind) return null;
      return { getExtension: (name: string) => (name === "WEBGL_lose_context" ? { loseContext: () => (c.sizeAtLoss = [c.width, c.height]) } : null) };
    },
  };
  return c;
}

describe("releaseCanvas", () => {
  it("shrinks a WebGL canvas's buffers before losing its context", () => {
    const c = canvas("webgl2");
    releaseCanvas(c as unknown as HTMLCanvasElement);
    expect(c.sizeAtLoss).toEqual([1, 1]);
    expect([c.width, c.height]).toEqual([1, 1]);
  });

  it("shrinks a 2D canvas (the renderer's link layer) and loses nothing", () => {
    const c = canvas("2d");
    releaseCanvas(c as unknown as HTMLCanvasElement);
    expect([c.width, c.height]).toEqual([1, 1]);
    expect(c.sizeAtLoss).toBeNull();
  });
});
