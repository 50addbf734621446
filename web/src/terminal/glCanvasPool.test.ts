import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { MAX_USES, POOL_SIZE, giveBackCanvas, pooledCanvasCount, resetCanvasPoolForTests, withPooledCanvas } from "./glCanvasPool";

// A context per canvas, as the engine gives: asking again answers the same one.
const contexts = new WeakMap<HTMLCanvasElement, { lost: boolean; isContextLost(): boolean; getExtension(name: string): unknown }>();
function contextOf(canvas: HTMLCanvasElement) {
  let gl = contexts.get(canvas);
  if (!gl) {
    const made = { lost: false, isContextLost: () => made.lost, getExtension: () => ({ loseContext: () => void (made.lost = true) }) };
    contexts.set(canvas, (gl = made));
  }
  return gl;
}

let created: HTMLCanvasElement[] = [];
beforeEach(() => {
  resetCanvasPoolForTests();
  created = [];
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    return contextOf(this) as unknown as RenderingContext;
  } as HTMLCanvasElement["getContext"]);
});
afterEach(() => vi.restoreAllMocks());

// A renderer as the terminal's makes one: its WebGL canvas first, then a 2D layer of its own.
function renderer(): { gl: HTMLCanvasElement; layer: HTMLCanvasElement } {
  const gl = document.createElement("canvas");
  const layer = document.createElement("canvas");
  created.push(gl, layer);
  return { gl, layer };
}

it("serves every renderer of open-and-close rounds from one context, and leaves document.createElement as it was", () => {
  const seen = new Set<HTMLCanvasElement>();
  for (let round = 0; round < 20; round++) {
    const { value, canvas } = withPooledCanvas(document, renderer);
    expect(canvas).toBe(value.gl);
    expect(value.layer).not.toBe(value.gl);
    document.body.appendChild(canvas!);
    seen.add(canvas!);
    giveBackCanvas(canvas!);
    expect(canvas!.isConnected).toBe(false);
    expect([canvas!.width, canvas!.height]).toEqual([1, 1]);
  }
  expect(seen.size).toBe(1);
  expect(pooledCanvasCount()).toBe(1);
  expect(Object.prototype.hasOwnProperty.call(document, "createElement")).toBe(false);
});

it("keeps at most its size of idle contexts and gives up the rest, lost contexts and worn ones", () => {
  const open = Array.from({ length: POOL_SIZE + 2 }, () => withPooledCanvas(document, renderer).canvas!);
  for (const c of open) giveBackCanvas(c);
  expect(pooledCanvasCount()).toBe(POOL_SIZE);
  expect(open.slice(POOL_SIZE).every((c) => contextOf(c).lost)).toBe(true);

  // A context lost while idle is not handed out again.
  resetCanvasPoolForTests();
  const lost = withPooledCanvas(document, renderer).canvas!;
  giveBackCanvas(lost);
  contextOf(lost).lost = true;
  expect(withPooledCanvas(document, renderer).canvas).not.toBe(lost);

  // A context that served its share of renderers is given up.
  resetCanvasPoolForTests();
  const worn = withPooledCanvas(document, renderer).canvas!;
  giveBackCanvas(worn);
  for (let use = 1; use < MAX_USES; use++) giveBackCanvas(withPooledCanvas(document, renderer).canvas!);
  expect(pooledCanvasCount()).toBe(0);
  expect(contextOf(worn).lost).toBe(true);
});

it("restores document.createElement when the renderer fails to start", () => {
  expect(() =>
    withPooledCanvas(document, () => {
      document.createElement("canvas");
      throw new Error("WebGL2 not supported");
    }),
  ).toThrow("WebGL2 not supported");
  expect(Object.prototype.hasOwnProperty.call(document, "createElement")).toBe(false);
  expect(document.createElement("canvas")).toBeInstanceOf(HTMLCanvasElement);
});
