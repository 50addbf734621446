// Which of its two searches the search palette opens on; commands elsewhere pick it before opening.
import { readRaw, writeRaw } from "../lib/storage";

export const SEARCH_MODE_KEY = "caldrow.search.mode.v1";
export type Mode = "sessions" | "chats";

export function loadSearchMode(): Mode {
  return readRaw(SEARCH_MODE_KEY) === "chats" ? "chats" : "sessions";
}

export function setSearchMode(m: Mode): void {
  writeRaw(SEARCH_MODE_KEY, m);
}
