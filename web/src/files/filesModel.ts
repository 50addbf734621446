// Pure rules of the files view: remote paths, kinds, sizes and dates, the name check, the shown
// order of a listing and the display preferences.
import type { RemoteEntry } from "../ipc/commands";
import { readJson, writeJson } from "../lib/storage";
import { singleQuote } from "../lib/shellText";
import { sizeText as byteSize } from "../state/leftBehind";

export const folderLike = (e: Pick<RemoteEntry, "isDir" | "linkDir">) => e.isDir || e.linkDir;
export const isHidden = (name: string) => name.startsWith(".");
export const downloadable = (e: RemoteEntry) => !folderLike(e) && e.kind !== "other";

// --- paths: "." is the remote home folder, relative paths are relative to it ---

export function normalisePath(p: string): string {
  if (p === "" || p === ".") return ".";
  const abs = p.startsWith("/");
  const parts = p.split("/").filter((x) => x && x !== ".");
  if (!parts.length) return abs ? "/" : ".";
  return (abs ? "/" : "") + parts.join("/");
}

export function joinPath(folder: string, name: string): string {
  const f = normalisePath(folder);
  if (f === ".") return normalisePath(name);
  if (f === "/") return normalisePath(`/${name}`);
  return normalisePath(`${f}/${name}`);
}

export function parentPath(p: string): string {
  const n = normalisePath(p);
  if (n === "." || n === "/") return n;
  const cut = n.lastIndexOf("/");
  if (cut < 0) return ".";
  return cut === 0 ? "/" : n.slice(0, cut);
}

export function displayPath(p: string): string {
  const n = normalisePath(p);
  if (n === ".") return "~";
  return n.startsWith("/") ? n : `~/${n}`;
}

export function breadcrumbs(p: string): { label: string; path: string }[] {
  const n = normalisePath(p);
  if (n === ".") return [{ label: "~", path: "." }];
  if (n === "/") return [{ label: "/", path: "/" }];
  const abs = n.startsWith("/");
  const crumbs = [{ label: abs ? "/" : "~", path: abs ? "/" : "." }];
  let at = abs ? "/" : ".";
  for (const part of n.split("/").filter(Boolean)) {
    at = joinPath(at, part);
    crumbs.push({ label: part, path: at });
  }
  return crumbs;
}

/** The remote command that opens a login shell in a folder; every name stays inside single quotes. */
export function shellHereCommand(folder: string): string {
  const n = normalisePath(folder);
  const inner = `cd -- ${singleQuote(n.startsWith("/") ? n : `./${n}`)} && exec "\${SHELL:-/bin/sh}" -l`;
  return `sh -c ${singleQuote(inner)}`;
}

// --- kinds ---

const EXT: [string, string, string[]][] = [
  ["code", "Source", "ts tsx js jsx mjs cjs py rb go rs java kt swift c h cc cpp hpp cs php lua scala ex exs erl clj vue svelte html css scss".split(" ")],
  ["script", "Script", "sh bash zsh fish ps1 bat cmd command".split(" ")],
  ["config", "Config", "json jsonc yml yaml toml ini conf cfg env properties xml plist service timer lock".split(" ")],
  ["text", "Text", "md markdown txt log rst csv tsv out".split(" ")],
  ["image", "Image", "png jpg jpeg gif webp svg bmp ico heic tiff".split(" ")],
  ["archive", "Archive", "zip tar gz tgz bz2 xz zst 7z rar lz4 vma deb rpm apk jar war".split(" ")],
  ["disk", "Disk image", "iso img qcow2 vmdk vdi vhd vhdx dmg raw".split(" ")],
  ["data", "Data", "sql sqlite sqlite3 db dump bak parquet".split(" ")],
  ["key", "Key", "pem key crt cer pub p12 pfx gpg asc csr".split(" ")],
  ["pdf", "PDF", ["pdf"]],
  ["media", "Media", "mp4 mov mkv webm avi mp3 wav flac ogg m4a".split(" ")],
];
const LABELS: Record<string, string> = {
  folderlink: "Folder link", link: "Link", special: "Special file", folder: "Folder", file: "File",
  ...Object.fromEntries(EXT.map(([k, l]) => [k, l])),
};
const NAMED: Record<string, string> = {
  dockerfile: "config", makefile: "code", readme: "text", license: "text",
  authorized_keys: "key", known_hosts: "key", id_rsa: "key", id_ed25519: "key", id_ecdsa: "key",
};

export function kindOf(e: RemoteEntry): string {
  if (e.kind === "symlink") return e.linkDir ? "folderlink" : "link";
  if (e.kind === "other") return "special";
  if (e.isDir) return "folder";
  const name = e.name.toLowerCase();
  if (NAMED[name]) return NAMED[name];
  const dot = name.lastIndexOf(".");
  if (dot === 0) return "config";
  if (dot < 0) return "file";
  const ext = name.slice(dot + 1);
  return EXT.find(([, , exts]) => exts.includes(ext))?.[0] ?? "file";
}

export const kindLabel = (kind: string) => LABELS[kind] ?? "File";

// --- sizes and dates ---

export const sizeText = (size: number | null | undefined): string => byteSize(size || 0);

export function dateText(modified: number | null | undefined, nowSecs: number): string {
  if (modified == null || !Number.isFinite(modified)) return "—";
  const age = nowSecs - modified;
  if (age >= -60) {
    if (age < 60) return "just now";
    if (age < 3600) return `${Math.floor(age / 60)} min ago`;
    if (age < 86400) return `${Math.floor(age / 3600)} h ago`;
    const days = Math.floor(age / 86400);
    if (days === 1) return "Yesterday";
    if (days < 7) return `${days} days ago`;
  }
  const d = new Date(modified * 1000);
  const sameYear = d.getFullYear() === new Date(nowSecs * 1000).getFullYear();
  return d.toLocaleDateString(undefined, { month: "short", day: "numeric", ...(sameYear ? {} : { year: "numeric" }) });
}

// --- names ---

export function checkName(raw: string, entries: RemoteEntry[], renaming: string | null): string | null {
  const name = raw.trim();
  if (!name) return "Type a name.";
  if (name === "." || name === "..") return "“.” and “..” can't be used as names.";
  if (name.includes("/")) return "A name can't contain “/”.";
  if (/[\u0000-\u001f\u007f-\u009f]/.test(name)) return "A name can't contain line breaks or other control characters.";
  if (name.startsWith("-")) return "A name can't start with “-”.";
  if (new TextEncoder().encode(name).length > 255) return "That name is too long.";
  if (entries.some((e) => e.name === name && e.name !== renaming)) return `There's already something called “${name}” here.`;
  return null;
}

/** The part of a name the rename field preselects: all of it, or what comes before the last dot. */
export function renameSelection(name: string, isFolder: boolean): [number, number] {
  const dot = name.lastIndexOf(".");
  return isFolder || dot <= 0 ? [0, name.length] : [0, dot];
}

// --- shown order ---

export type SortKey = "name" | "kind" | "size" | "modified";
export interface FilesPrefs {
  hidden: boolean;
  sort: SortKey;
  desc: boolean;
}

const PREFS_KEY = "caldrow.quietFiles.v1";
const DEFAULT_PREFS: FilesPrefs = { hidden: false, sort: "name", desc: false };

export function readPrefs(): FilesPrefs {
  const v = readJson(PREFS_KEY);
  const out = { ...DEFAULT_PREFS };
  if (!v || typeof v !== "object" || Array.isArray(v)) return out;
  const o = v as Record<string, unknown>;
  if (typeof o.hidden === "boolean") out.hidden = o.hidden;
  if (o.sort === "name" || o.sort === "kind" || o.sort === "size" || o.sort === "modified") out.sort = o.sort;
  if (typeof o.desc === "boolean") out.desc = o.desc;
  return out;
}

export const writePrefs = (p: FilesPrefs) => writeJson(PREFS_KEY, p);

/** Clicking a column: the same key flips the direction; a new one starts descending for size and time. */
export function nextSort(p: FilesPrefs, key: SortKey): FilesPrefs {
  if (p.sort === key) return { ...p, desc: !p.desc };
  return { ...p, sort: key, desc: key === "size" || key === "modified" };
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: "base" });

export function shownEntries(entries: RemoteEntry[], prefs: FilesPrefs, filter: string): RemoteEntry[] {
  const needle = filter.trim().toLowerCase();
  const kept = entries.filter((e) => (prefs.hidden || !isHidden(e.name)) && e.name.toLowerCase().includes(needle));
  const by = (a: RemoteEntry, b: RemoteEntry): number => {
    if (prefs.sort === "size") return (a.size || 0) - (b.size || 0);
    if (prefs.sort === "modified") return (a.modified ?? -Infinity) - (b.modified ?? -Infinity) || 0;
    if (prefs.sort === "kind") return collator.compare(kindLabel(kindOf(a)), kindLabel(kindOf(b)));
    return 0;
  };
  const order = (a: RemoteEntry, b: RemoteEntry) => {
    const c = by(a, b) || collator.compare(a.name, b.name);
    return prefs.desc ? -c : c;
  };
  const folders = kept.filter(folderLike).sort(order);
  const files = kept.filter((e) => !folderLike(e)).sort(order);
  return [...folders, ...files];
}

/** The selection after deleting names: the first remaining after the last deleted one, else the last remaining. */
export function selectionAfterDelete(shown: string[], deleted: Set<string>): string | null {
  let last = -1;
  shown.forEach((n, i) => deleted.has(n) && (last = i));
  const after = shown.slice(last + 1).find((n) => !deleted.has(n));
  if (after) return after;
  const left = shown.filter((n) => !deleted.has(n));
  return left.at(-1) ?? null;
}

/** The texts of the delete confirmation. */
export function deletePrompt(entries: RemoteEntry[], hostLabel: string): { title: string; message: string; items?: string[]; confirmLabel: string } {
  if (entries.length === 1) {
    const e = entries[0];
    if (e.isDir)
      return {
        title: `Delete “${e.name}” and everything in it?`,
        message: `It's a folder — all the files and folders inside are deleted from ${hostLabel} too. This can't be undone.`,
        confirmLabel: "Delete folder",
      };
    if (e.kind === "symlink")
      return { title: `Delete the link “${e.name}”?`, message: "Only the link goes — what it points to stays.", confirmLabel: "Delete link" };
    return { title: `Delete “${e.name}”?`, message: `It's deleted from ${hostLabel} right away. This can't be undone.`, confirmLabel: "Delete" };
  }
  const dirs = entries.filter((e) => e.isDir).length;
  const message =
    dirs === 1
      ? `The folder goes with everything in it, from ${hostLabel}. This can't be undone.`
      : dirs > 1
        ? `The ${dirs} folders go with everything in them, from ${hostLabel}. This can't be undone.`
        : `They're deleted from ${hostLabel} right away. This can't be undone.`;
  const items = entries.slice(0, 8).map((e) => (e.isDir ? `${e.name}/ — and everything in it` : e.kind === "symlink" ? `${e.name} (link only)` : e.name));
  if (entries.length > 8) items.push(`and ${entries.length - 8} more`);
  return { title: `Delete ${entries.length} items?`, message, items, confirmLabel: `Delete ${entries.length}` };
}

export const plural = (n: number, word: string) => `${n} ${word}${n === 1 ? "" : "s"}`;
