// Library JSON import: the shared reading of exported lists.

/** The list inside exported JSON (the value itself when it is an array, else its `key`), or an error. */
export function importedList(text: string, key: string, noneMessage: string): unknown[] {
  const value: unknown = JSON.parse(text);
  const list = Array.isArray(value) ? value : value && typeof value === "object" ? (value as Record<string, unknown>)[key] : undefined;
  if (!Array.isArray(list)) throw new Error(noneMessage);
  return list;
}
