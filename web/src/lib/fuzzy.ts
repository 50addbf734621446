// The fuzzy matcher of the command palette and the settings search: whole-word occurrences score
// best, then in-order character paths that favour word starts and contiguous runs.

const STARTERS = new Set([" ", "\t", "\n", "-", "_", "/", ".", ":", "@", "›", ">", "·", "(", ")", ",", "&", "+"]);

function lowerChar(c: string): string {
  const l = c.toLowerCase();
  return [...l].length === 1 ? l : [...l][0];
}

interface Prepared {
  lower: string[];
  starts: boolean[];
  wordOf: number[];
}

const isSpace = (c: string) => /\s/.test(c);
const isLetter = (c: string) => /\p{L}/u.test(c);

export function prepare(text: string): Prepared {
  const chars = [...text];
  const lower = chars.map(lowerChar);
  const starts = chars.map((c, i) => {
    if (i === 0) return true;
    const prev = chars[i - 1];
    if (STARTERS.has(prev) || isSpace(prev)) return !isSpace(c);
    if (/\p{Lu}/u.test(c) && /\p{Ll}/u.test(prev)) return true;
    if (/\d/.test(c) && isLetter(prev)) return true;
    return false;
  });
  let w = 0;
  const wordOf = starts.map((s) => (s ? ++w : w));
  return { lower, starts, wordOf };
}

export function queryWords(query: string): string[] {
  return query
    .split(/\s+/)
    .filter(Boolean)
    .map((w) => [...w].map(lowerChar).join(""));
}

export interface WordMatch {
  score: number;
  positions: number[];
}

/** Matches one lowered query word against a prepared text; `isLabel` allows skips inside a word. */
export function matchWord(word: string, t: Prepared, isLabel: boolean): WordMatch | null {
  const w = [...word];
  if (w.length === 0) return { score: 0, positions: [] };
  // 1. The word as a whole.
  let best: WordMatch | null = null;
  const n = t.lower.length;
  for (let i = 0; i + w.length <= n; i++) {
    let ok = true;
    for (let k = 0; k < w.length; k++) if (t.lower[i + k] !== w[k]) ok = false;
    if (!ok) continue;
    const score = 4 * w.length + (t.starts[i] ? 12 : 0) + (i === 0 ? 8 : 0) - 0.05 * i;
    if (!best || score > best.score) best = { score, positions: w.map((_, k) => i + k) };
  }
  if (best) return best;
  // 2. Character by character, best path searched exhaustively.
  const memo = new Map<number, WordMatch | null>();
  const step = (k: number, prev: number): WordMatch | null => {
    if (k === w.length) return { score: 0, positions: [] };
    const key = k * (n + 1) + (prev + 1);
    if (memo.has(key)) return memo.get(key)!;
    let out: WordMatch | null = null;
    for (let p = prev + 1; p < n; p++) {
      if (t.lower[p] !== w[k]) continue;
      const adjacent = prev >= 0 && p === prev + 1;
      const sameWord = prev >= 0 && t.wordOf[p] === t.wordOf[prev];
      if (!(t.starts[p] || (sameWord && (adjacent || isLabel)))) continue;
      const gap = prev < 0 ? p : p - prev - 1;
      let s = 1 + (t.starts[p] ? 6 : 0) + (adjacent ? 4 : 0);
      s -= sameWord && !adjacent && !t.starts[p] ? 1.5 + 0.3 * gap : 0.05 * gap;
      const rest = step(k + 1, p);
      if (rest && (!out || s + rest.score > out.score)) out = { score: s + rest.score, positions: [p, ...rest.positions] };
    }
    memo.set(key, out);
    return out;
  };
  return step(0, -1);
}

export interface FuzzyResult {
  score: number;
  /** Character positions matched in the title (label). */
  positions: number[];
}

/** Every query word must match the title or one of the other texts; title matches count double. */
export function fuzzyMatch(query: string, title: string, others: (string | null | undefined)[] = []): FuzzyResult | null {
  const words = queryWords(query);
  if (words.length === 0) return { score: 0, positions: [] };
  const label = prepare(title);
  const rest = others.filter((o): o is string => !!o).map(prepare);
  let score = 0;
  const positions = new Set<number>();
  for (const w of words) {
    const l = matchWord(w, label, true);
    let other = -Infinity;
    for (const o of rest) {
      const m = matchWord(w, o, false);
      if (m && m.score > other) other = m.score;
    }
    if (!l && other === -Infinity) return null;
    if (l && l.score * 2 >= other) {
      score += l.score * 2;
      l.positions.forEach((p) => positions.add(p));
    } else score += other;
  }
  return { score, positions: [...positions].sort((a, b) => a - b) };
}

/** The quick switcher's simpler score: substring position first, else in-order characters. */
export function switcherScore(q: string, t: string): number {
  const query = q.toLowerCase();
  const text = t.toLowerCase();
  if (!query) return 1;
  const i = text.indexOf(query);
  if (i >= 0) return 1000 - i;
  let score = 0;
  let from = 0;
  for (const c of query) {
    const at = text.indexOf(c, from);
    if (at < 0) return 0;
    score += at === 0 || /\W/.test(text[at - 1]) ? 4 : 1;
    from = at + 1;
  }
  return score;
}
