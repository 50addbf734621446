// Fuzzy matching of a typed query against a text: every query character in order, ignoring case,
// scored higher for runs of adjacent characters and for matches at word starts.

export interface FuzzyMatch {
  score: number;
  indices: number[];
}

export function fuzzyMatch(query: string, text: string): FuzzyMatch | null {
  const q = query.toLowerCase().replace(/\s+/g, "");
  if (!q) return { score: 0, indices: [] };
  const t = text.toLowerCase();
  // A plain substring is the best kind of match; prefer it over a scattered one.
  const at = t.indexOf(q);
  if (at >= 0) {
    const wordStart = at === 0 || /[\s\-_/.]/.test(t[at - 1]);
    return { score: 100 + q.length * 10 + (wordStart ? 30 : 0) - at * 0.1, indices: [...Array(q.length).keys()].map((i) => i + at) };
  }
  const indices: number[] = [];
  let score = 0;
  let from = 0;
  for (const ch of q) {
    const i = t.indexOf(ch, from);
    if (i < 0) return null;
    const adjacent = indices.length > 0 && indices[indices.length - 1] === i - 1;
    const wordStart = i === 0 || /[\s\-_/.]/.test(t[i - 1]);
    score += 1 + (adjacent ? 5 : 0) + (wordStart ? 8 : 0);
    indices.push(i);
    from = i + 1;
  }
  return { score: score - (indices[indices.length - 1] - indices[0]) * 0.2, indices };
}
