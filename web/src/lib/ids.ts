export function randomBase36(n: number): string {
  let out = "";
  while (out.length < n) out += Math.random().toString(36).slice(2);
  return out.slice(0, n);
}

/** Terminal session ids: "ses-<ms>-<6 base-36>". */
export function newSessionId(now = Date.now()): string {
  return `ses-${now}-${randomBase36(6)}`;
}

/** 32 lower-case hexadecimal digits from the system's random source. */
export function newLaunchToken(): string {
  const bytes = new Uint8Array(16);
  crypto.getRandomValues(bytes);
  return Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
}
