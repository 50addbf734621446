// Small wordings the review's parts share.
export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
export const baseName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
