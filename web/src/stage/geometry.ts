// Geometry of the workspace stage: cells of each layout as fractions of the stage with 8 px gaps,
// seams, the too-small rule and the neighbour search of block moves.

export const GAP = 8;
export const MIN_BLOCK_W = 320;
export const MIN_BLOCK_H = 160;
/** A chat block's own rows (its header, folder bar, composer with its chips and the drawer's bar)
 *  take about 200 px; below this height its transcript would have no room to show a message. */
export const MIN_CHAT_BLOCK_H = 320;
/** What an open drawer takes beyond its closed bar: its least height of 120 px, less the 30 px bar. */
export const OPEN_DRAWER_EXTRA_H = 90;
export const DEFAULT_MAIN_FRACTION = 0.66;

export type LayoutId = "auto" | "main-right" | "main-bottom" | "columns" | "rows";

export const LAYOUTS: { id: LayoutId; label: string; hint: string }[] = [
  { id: "auto", label: "Auto grid", hint: "every block the same size" },
  { id: "main-right", label: "Main + right", hint: "the first block big, the rest stacked on the right" },
  { id: "main-bottom", label: "Main + bottom", hint: "the first block big, the rest in a row below" },
  { id: "columns", label: "Columns", hint: "side by side" },
  { id: "rows", label: "Rows", hint: "stacked" },
];

export function isLayout(v: unknown): v is LayoutId {
  return LAYOUTS.some((l) => l.id === v);
}

export function isMainLayout(l: LayoutId): boolean {
  return l === "main-right" || l === "main-bottom";
}

/** One axis of a cell: start and size fractions, gaps before it, gaps across the axis. */
export interface Segment {
  s: number;
  f: number;
  i: number;
  n: number;
}

export interface Cell {
  x: Segment;
  y: Segment;
}

const WHOLE: Segment = { s: 0, f: 1, i: 0, n: 0 };

export function clampMain(m: unknown): number {
  const v = typeof m === "number" && Number.isFinite(m) ? m : DEFAULT_MAIN_FRACTION;
  return Math.min(0.85, Math.max(0.15, v));
}

/** Weights → segments: s = earlier weights / total, f = w / total, i = index, n = k − 1. */
export function segmentsOf(weights: number[]): Segment[] {
  const total = weights.reduce((a, b) => a + b, 0);
  let before = 0;
  return weights.map((w, i) => {
    const seg = { s: before / total, f: w / total, i, n: weights.length - 1 };
    before += w;
    return seg;
  });
}

/** Track weights of `columns`/`rows`: equal unless one positive weight per block is stored. */
export function trackWeights(stored: unknown, count: number): number[] {
  if (Array.isArray(stored) && stored.length === count && stored.every((w) => typeof w === "number" && Number.isFinite(w) && w > 0)) {
    return stored as number[];
  }
  return Array(count).fill(1);
}

export function autoColumns(count: number, stageWidth: number | null): { cols: number; rows: number } {
  if (count <= 0) return { cols: 0, rows: 0 };
  let c = stageWidth == null ? count : Math.min(count, Math.max(1, Math.floor((stageWidth + GAP) / 368)));
  const r = Math.ceil(count / c);
  c = Math.ceil(count / r);
  return { cols: c, rows: r };
}

export interface LayoutInput {
  layout: LayoutId;
  count: number;
  stageWidth: number | null;
  mainFraction?: unknown;
  trackFractions?: unknown;
}

export function layoutCells({ layout, count, stageWidth, mainFraction, trackFractions }: LayoutInput): Cell[] {
  if (count <= 0) return [];
  if (count === 1) return [{ x: WHOLE, y: WHOLE }];
  switch (layout) {
    case "main-right":
    case "main-bottom": {
      const m = clampMain(mainFraction);
      const [main, rest] = segmentsOf([m, 1 - m]);
      const stack = segmentsOf(Array(count - 1).fill(1));
      const cells: Cell[] = [layout === "main-right" ? { x: main, y: WHOLE } : { x: WHOLE, y: main }];
      for (const seg of stack) cells.push(layout === "main-right" ? { x: rest, y: seg } : { x: seg, y: rest });
      return cells;
    }
    case "columns":
      return segmentsOf(trackWeights(trackFractions, count)).map((x) => ({ x, y: WHOLE }));
    case "rows":
      return segmentsOf(trackWeights(trackFractions, count)).map((y) => ({ x: WHOLE, y }));
    default: {
      const { cols, rows } = autoColumns(count, stageWidth);
      const ys = segmentsOf(Array(rows).fill(1));
      const cells: Cell[] = [];
      for (let j = 0; j < rows; j++) {
        const inRow = Math.min(cols, count - j * cols);
        for (const x of segmentsOf(Array(inRow).fill(1))) cells.push({ x, y: ys[j] });
      }
      return cells;
    }
  }
}

/** CSS of a segment: start = s × (100% − n × 8px) + i × 8px, size = f × (100% − n × 8px). */
export function segmentCss(seg: Segment): { start: string; size: string } {
  return {
    start: `calc(${seg.s} * (100% - ${seg.n * GAP}px) + ${seg.i * GAP}px)`,
    size: `calc(${seg.f} * (100% - ${seg.n * GAP}px))`,
  };
}

export function segmentPx(seg: Segment, length: number): { start: number; size: number } {
  const usable = length - seg.n * GAP;
  return { start: seg.s * usable + seg.i * GAP, size: seg.f * usable };
}

export interface Rect {
  x: number;
  y: number;
  w: number;
  h: number;
}

export function cellRect(cell: Cell, width: number, height: number): Rect {
  const x = segmentPx(cell.x, width);
  const y = segmentPx(cell.y, height);
  return { x: x.start, y: y.start, w: x.size, h: y.size };
}

export interface BlockNeeds {
  chat: boolean;
  drawerOpen?: boolean;
}

/** The least size at which a block still shows what it is for: a terminal some rows of its
 *  grid, a chat some of its transcript beside its own rows (and its open drawer). */
export function blockMinimum(needs: BlockNeeds | undefined): { w: number; h: number } {
  if (!needs?.chat) return { w: MIN_BLOCK_W, h: MIN_BLOCK_H };
  return { w: MIN_BLOCK_W, h: MIN_CHAT_BLOCK_H + (needs.drawerOpen ? OPEN_DRAWER_EXTRA_H : 0) };
}

/** Whether some block would be under its least size on this stage; `needs` is by block, in the
 *  cells' order (a block without is a terminal). */
export function isTooSmall(cells: Cell[], width: number | null, height: number | null, needs: readonly BlockNeeds[] = []): boolean {
  if (cells.length < 2 || width == null || height == null) return false;
  return cells.some((c, i) => {
    const r = cellRect(c, width, height);
    const min = blockMinimum(needs[i]);
    return r.w < min.w || r.h < min.h;
  });
}

/** The layouts under which no block would be too small on a stage of this size. */
export function fittingLayouts(
  input: Omit<LayoutInput, "layout" | "stageWidth">,
  width: number | null,
  height: number | null,
  needs: readonly BlockNeeds[] = [],
): LayoutId[] {
  return LAYOUTS.map((l) => l.id).filter((layout) => !isTooSmall(layoutCells({ ...input, layout, stageWidth: width }), width, height, needs));
}

export interface Seam {
  axis: "x" | "y";
  kind: "main" | "track";
  /** For tracks: the seam lies between tracks `index` and `index + 1`. */
  index: number;
  pos: string;
  /** The main fraction, or the pair's left share, in percent. */
  value: number;
}

/** Seam placed at s × (100% − n × 8px) + (index + 0.5) × 8px, where s is where the next track starts. */
function seamCss(s: number, index: number, n: number): string {
  return `calc(${s} * (100% - ${n * GAP}px) + ${(index + 0.5) * GAP}px)`;
}

export function layoutSeams(layout: LayoutId, count: number, mainFraction: unknown, trackFractions: unknown): Seam[] {
  if (count < 2) return [];
  if (isMainLayout(layout)) {
    const m = clampMain(mainFraction);
    return [{ axis: layout === "main-right" ? "x" : "y", kind: "main", index: 0, pos: seamCss(m, 0, 1), value: Math.round(m * 100) }];
  }
  if (layout === "columns" || layout === "rows") {
    const weights = trackWeights(trackFractions, count);
    const segs = segmentsOf(weights);
    return segs.slice(0, -1).map((seg, t) => ({
      axis: layout === "columns" ? "x" : "y",
      kind: "track",
      index: t,
      pos: seamCss(segs[t + 1].s, t, seg.n),
      value: Math.round((weights[t] / (weights[t] + weights[t + 1])) * 100),
    }));
  }
  return [];
}

/** Main seam: fraction = clamp((offset − 4) / max(1, length − 8), 0.15, 0.85). */
export function mainFractionAt(offset: number, length: number): number {
  return Math.min(0.85, Math.max(0.15, (offset - 4) / Math.max(1, length - GAP)));
}

/** Track seam between t and t+1: the pair's combined weight split at the pointer. */
export function splitTracksAt(weights: number[], t: number, offset: number, length: number): number[] {
  const k = weights.length;
  const total = weights.reduce((a, b) => a + b, 0);
  const usable = length - (k - 1) * GAP;
  const before = weights.slice(0, t).reduce((a, b) => a + b, 0);
  const start = (before / total) * usable + t * GAP;
  const c = weights[t] + weights[t + 1];
  const u = Math.min(0.85, Math.max(0.15, (offset - start - 4) / Math.max(1, (c / total) * usable)));
  const next = [...weights];
  next[t] = c * u;
  next[t + 1] = c * (1 - u);
  return next;
}

export type Dir = "left" | "right" | "up" | "down";

/** The neighbour of block b in a direction, or -1. */
export function neighbourOf(rects: Rect[], b: number, dir: Dir): number {
  const me = rects[b];
  let best = -1;
  let bestKey: [number, number, number] | null = null;
  rects.forEach((r, i) => {
    if (i === b) return;
    const horizontal = dir === "left" || dir === "right";
    const distance =
      dir === "right" ? r.x - (me.x + me.w)
      : dir === "left" ? me.x - (r.x + r.w)
      : dir === "down" ? r.y - (me.y + me.h)
      : me.y - (r.y + r.h);
    if (distance < -1) return;
    const overlap = horizontal
      ? Math.min(me.y + me.h, r.y + r.h) - Math.max(me.y, r.y)
      : Math.min(me.x + me.w, r.x + r.w) - Math.max(me.x, r.x);
    if (overlap <= 1) return;
    const offset = horizontal ? Math.abs(r.y + r.h / 2 - (me.y + me.h / 2)) : Math.abs(r.x + r.w / 2 - (me.x + me.w / 2));
    const key: [number, number, number] = [Math.round(distance), overlap, offset];
    if (
      !bestKey ||
      key[0] < bestKey[0] ||
      (key[0] === bestKey[0] && key[1] > bestKey[1] + 0.5) ||
      (key[0] === bestKey[0] && Math.abs(key[1] - bestKey[1]) <= 0.5 && key[2] < bestKey[2] - 0.5)
    ) {
      best = i;
      bestKey = key;
    }
  });
  return best;
}
