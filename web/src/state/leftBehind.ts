// Files left in the former per-workspace home folders: what the notice and the dialog say.
import type { LeftBehindGroup, LeftBehindItem } from "../ipc/commands";
import { create } from "zustand";
import { readJson, stringArray, writeJson } from "../lib/storage";

/** Why anything is left in workspace folders: the first sentence of the dialog, and the line that
 * describes it in Settings and the command palette. */
export const LEFT_BEHIND_ORIGIN =
  "Until Caldrow 0.3.0-beta.13, each workspace had a home folder of its own, and what tools saved in ~ stayed there.";

/** Whether the last look found anything left in the former homes: a user who never had them is
 * not told about them (Settings and the palette offer the dialog only then). */
export const useLeftBehind = create<{ any: boolean }>()(() => ({ any: false }));

export function noteLeftBehind(groups: LeftBehindGroup[]): void {
  useLeftBehind.setState({ any: groups.some((g) => g.items.length > 0) });
}

export const SEEN_KEY = "caldrow.leftBehindSeen.v1";

export function loadSeen(): Set<string> {
  return new Set(stringArray(readJson(SEEN_KEY)));
}

export function markSeen(groups: LeftBehindGroup[]): void {
  const seen = loadSeen();
  for (const g of groups) for (const i of g.items) seen.add(`${g.workspaceId}:${i.path}`);
  writeJson(SEEN_KEY, [...seen]);
}

export function groupLabel(g: LeftBehindGroup): string {
  return g.name ? `“${g.name}”` : "a removed workspace";
}

export function sizeText(bytes: number): string {
  if (bytes <= 0) return "—";
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < units.length - 1) {
    v /= 1024;
    u++;
  }
  const n = u === 0 || v >= 100 ? String(Math.round(v)) : String(Math.round(v * 10) / 10);
  return `${n} ${units[u]}`;
}

/** The unseen notable items and the notice text, or null when there is nothing to say. */
export function noticeOf(groups: LeftBehindGroup[], seen: Set<string>): { title: string; body: string } | null {
  const items = groups.flatMap((g) => g.items.filter((i) => i.notable && !seen.has(`${g.workspaceId}:${i.path}`)).map((i) => `${i.path} in ${groupLabel(g)}`));
  if (!items.length) return null;
  const named = items.length === 1 ? items[0] : items.length === 2 ? `${items[0]} and ${items[1]}` : `${items[0]}, ${items[1]} and ${items.length - 2} more`;
  return {
    title: items.length === 1 ? "A setting stayed in a workspace's old folder" : "Settings stayed in workspaces' old folders",
    body: `${named}: the tools that saved them no longer look there. Caldrow can move them to your home.`,
  };
}

export function statusLine(i: LeftBehindItem): string {
  if (i.missingAtHome) return "Not in your home — moves as it is";
  const word = i.path === ".npmrc" ? "setting" : "file";
  if (i.canMove) {
    let s = `Brings ${i.adds} ${word}${i.adds === 1 ? "" : "s"} your home lacks`;
    const d = i.differs.length;
    if (d) s += d === 1 ? "; 1 file differs from yours and stays" : `; ${d} files differ from yours and stay`;
    return s;
  }
  if (i.differs.length) {
    const more = i.differs.length > 2 ? ` and ${i.differs.length - 2} more` : "";
    return `Differs from yours: ${i.differs.slice(0, 2).join(", ")}${more} — compare in the file manager`;
  }
  return "Your home has its own — an app's data isn't mixed";
}
