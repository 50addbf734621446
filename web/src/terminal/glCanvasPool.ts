// WebGL canvases that terminal renderers left, kept for the next renderer. Under software GL a WebGL
// context holds megabytes outside the JavaScript heap until the collector gets to its canvas, and
// the collector doesn't see that memory: a window that opens and closes terminals, or hands the
// renderers of hidden ones back and takes them again, piled up a context's worth with each. A
// context taken from here costs nothing new; the renderer deletes what it made in it when it goes.
import { withReplaced } from "../lib/replaced";
import { releaseCanvas } from "./canvasRelease";

/** Idle contexts kept at most: enough for a terminal closed as another opens. */
export const POOL_SIZE = 2;
/** Renderers a context serves before it is given up: each leaves its vertex-array objects behind. */
export const MAX_USES = 100;

const idle: HTMLCanvasElement[] = [];
const uses = new WeakMap<HTMLCanvasElement, number>();

function usable(canvas: HTMLCanvasElement): boolean {
  const gl = canvas.getContext("webgl2");
  return !!gl && !gl.isContextLost() && (uses.get(canvas) ?? 0) < MAX_USES;
}

/** Runs `make` (which makes a renderer) with the first canvas it creates taken from the pool when
 *  one is idle; answers what `make` answered and that canvas (null when it created none). */
export function withPooledCanvas<T>(doc: Document, make: () => T): { value: T; canvas: HTMLCanvasElement | null } {
  let canvas: HTMLCanvasElement | null = null;
  const create = doc.createElement;
  const pooling = function (this: Document, tag: string, options?: ElementCreationOptions) {
    if (canvas || tag.toLowerCase() !== "canvas") return create.call(this, tag, options);
    let pooled = idle.pop();
    while (pooled && !usable(pooled)) {
      releaseCanvas(pooled);
      pooled = idle.pop();
    }
    canvas = pooled ?? (create.call(this, tag, options) as HTMLCanvasElement);
    uses.set(canvas, (uses.get(canvas) ?? 0) + 1);
    return canvas;
  } as Document["createElement"];
  return withReplaced(doc, "createElement", pooling, () => {
    const value = make();
    return { value, canvas };
  });
}

/** Takes back a WebGL canvas its renderer no longer uses (the renderer disposed first): kept while
 *  there is room, given up otherwise. */
export function giveBackCanvas(canvas: HTMLCanvasElement): void {
  canvas.remove();
  if (idle.length < POOL_SIZE && !idle.includes(canvas) && usable(canvas)) {
    // The drawing buffer goes at once; the context stays for the next renderer.
    canvas.width = 1;
    canvas.height = 1;
    idle.push(canvas);
    return;
  }
  releaseCanvas(canvas);
}

/** Idle canvases in the pool (tests). */
export function pooledCanvasCount(): number {
  return idle.length;
}

/** Empties the pool (tests). */
export function resetCanvasPoolForTests(): void {
  idle.length = 0;
}
