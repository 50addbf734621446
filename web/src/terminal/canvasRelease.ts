// A canvas keeps its drawing buffer, and a WebGL canvas its whole software-GL context, until the
// garbage collector gets to the element. The collector doesn't see that memory, so under software
// GL a page that opens and closes terminals piles up megabytes per renderer before a collection.
// Shrinking the canvas frees its buffers at once; the context is lost after that, because a lost
// context no longer resizes.
export function releaseCanvas(canvas: HTMLCanvasElement): void {
  const gl = canvas.getContext("webgl2");
  canvas.width = 1;
  canvas.height = 1;
  gl?.getExtension("WEBGL_lose_context")?.loseContext();
}
