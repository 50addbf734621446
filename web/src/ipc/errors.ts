// Command failures reach the page as one sentence; these helpers read them.

export function errorText(error: unknown): string {
  if (typeof error === "string") return error;
  if (error instanceof Error) return error.message;
  if (error && typeof error === "object" && "message" in error) return String((error as { message: unknown }).message);
  return String(error);
}

/** True when the back end of this build has no such command yet. */
export function isCommandMissing(error: unknown, cmd?: string): boolean {
  const text = errorText(error);
  return cmd ? text === `Command ${cmd} not found` : /^Command \S+ not found$/.test(text);
}
