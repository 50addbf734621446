import { afterEach, expect, it } from "vitest";
import { ATLAS_PAGES, withFewAtlasPages } from "./atlasPages";

// A context as software GL gives it: 32 texture units, and other figures the renderer reads.
class FakeWebGL2 {
  readonly MAX_TEXTURE_IMAGE_UNITS = 0x8872;
  readonly MAX_TEXTURE_SIZE = 0x0d33;
  units = 32;
  getParameter(name: number): unknown {
    if (name === this.MAX_TEXTURE_IMAGE_UNITS) return this.units;
    if (name === this.MAX_TEXTURE_SIZE) return 16384;
    return null;
  }
}
const original = FakeWebGL2.prototype.getParameter;
(globalThis as Record<string, unknown>).WebGL2RenderingContext = FakeWebGL2;
afterEach(() => expect(FakeWebGL2.prototype.getParameter).toBe(original));

it.each([
  { units: 32, seen: ATLAS_PAGES },
  { units: 16, seen: ATLAS_PAGES },
  { units: 2, seen: 2 },
])("a renderer made on a context of $units texture units sees $seen of them", ({ units, seen }) => {
  const gl = new FakeWebGL2();
  gl.units = units;
  const read = withFewAtlasPages(() => ({ units: gl.getParameter(gl.MAX_TEXTURE_IMAGE_UNITS), size: gl.getParameter(gl.MAX_TEXTURE_SIZE) }));
  expect(read).toEqual({ units: seen, size: 16384 });
  expect(gl.getParameter(gl.MAX_TEXTURE_IMAGE_UNITS)).toBe(units);
});

it("gives the context its own figure back when making the renderer throws", () => {
  const gl = new FakeWebGL2();
  expect(() =>
    withFewAtlasPages(() => {
      expect(gl.getParameter(gl.MAX_TEXTURE_IMAGE_UNITS)).toBe(ATLAS_PAGES);
      throw new Error("no WebGL2");
    }),
  ).toThrow("no WebGL2");
  expect(gl.getParameter(gl.MAX_TEXTURE_IMAGE_UNITS)).toBe(32);
});
