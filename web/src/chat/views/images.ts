// Pictures attached to a chat message: reading pasted text as image paths, preparing each picture
// within the agent's size limits, and remembering which full picture a thumbnail came from.
import { invoke } from "../../ipc/bridge";
import { errorText } from "../../ipc/errors";

export interface Attachment {
  mediaType: string;
  data: string;
  name?: string;
  thumb?: string;
}

export const MAX_IMAGES = 8;
const IMAGE_EXT = /\.(png|jpe?g|gif|webp|heic|heif|bmp|tiff?)$/i;

export function isImagePath(p: string): boolean {
  return IMAGE_EXT.test(p);
}

function unquote(p: string): string {
  const m = /^"(.*)"$/s.exec(p) ?? /^'(.*)'$/s.exec(p);
  return (m ? m[1] : p).replace(/\\ /g, " ");
}

/** Pasted text as a list of image paths, or null when it is not one (then it is pasted as text). */
export function pastedImagePaths(text: string): string[] | null {
  const lines = text.split(/\r?\n/).map((l) => l.trim()).filter(Boolean);
  if (lines.length < 1 || lines.length > 8) return null;
  const raw: string[] = [];
  for (const line of lines) {
    const wholly = /^"[^"]*"$/.test(line) || /^'[^']*'$/.test(line);
    if (wholly || !/["']/.test(line)) {
      const parts = line.split(/(?<!\\) +(?=~?\/)/);
      if (parts.length > 1 && parts.every((p) => isImagePath(unquote(p)))) raw.push(...parts);
      else raw.push(line);
    } else {
      const quoted = line.match(/"[^"]*"|'[^']*'/g) ?? [];
      raw.push(...quoted);
    }
  }
  const paths: string[] = [];
  for (const r of raw) {
    let p = unquote(r);
    if (/^file:\/\//i.test(p)) {
      try {
        p = decodeURIComponent(p.replace(/^file:\/\/[^/]*/i, ""));
      } catch {
        return null;
      }
    }
    if (!(p.startsWith("/") || p.startsWith("~/")) || !isImagePath(p)) return null;
    paths.push(p);
  }
  return paths.length ? paths : null;
}

/** A path as it goes into message text: quoted when it holds white space. */
export const pathForText = (p: string): string => (/\s/.test(p) ? `"${p}"` : p);

// ---- Preparation ----

export const SEND_TYPES = ["image/jpeg", "image/png", "image/gif", "image/webp"];
export const BYTE_LIMIT = 3_750_000;
export const SIDE_LIMIT = 2000;
const THUMB_SIDE = 640;

export type PrepareDecision = { keep: true } | { reject: "too large" | "unsupported format" } | { convert: { w: number; h: number; type: "image/jpeg" | "image/png" } };

/** What to do with a picture of this type, size and (when it could be decoded) dimensions. */
export function prepareDecision(type: string, bytes: number, w: number | null, h: number | null): PrepareDecision {
  const sendable = SEND_TYPES.includes(type);
  if (!w || !h) {
    if (sendable && bytes <= BYTE_LIMIT) return { keep: true };
    return { reject: sendable ? "too large" : "unsupported format" };
  }
  if (sendable && Math.max(w, h) <= SIDE_LIMIT && bytes <= BYTE_LIMIT) return { keep: true };
  return { convert: { ...scaleTo(w, h, SIDE_LIMIT), type: type === "image/jpeg" ? "image/jpeg" : "image/png" } };
}

export function scaleTo(w: number, h: number, side: number): { w: number; h: number } {
  const f = Math.min(1, side / Math.max(w, h));
  return { w: Math.max(1, Math.round(w * f)), h: Math.max(1, Math.round(h * f)) };
}

/** The attempts of a conversion: PNG first falls back to JPEG at the same size, then JPEG shrinks by 0.7. */
export function nextAttempt(t: { w: number; h: number; type: string }): { w: number; h: number; type: "image/jpeg" | "image/png" } {
  if (t.type === "image/png") return { ...t, type: "image/jpeg" };
  return { w: Math.max(1, Math.round(t.w * 0.7)), h: Math.max(1, Math.round(t.h * 0.7)), type: "image/jpeg" };
}

export interface Encoder {
  decode(blob: Blob): Promise<{ w: number; h: number; source: CanvasImageSource } | null>;
  encode(source: CanvasImageSource, w: number, h: number, type: string, quality: number): Promise<Blob | null>;
}

const canvasEncoder: Encoder = {
  async decode(blob) {
    try {
      const bmp = await createImageBitmap(blob);
      return { w: bmp.width, h: bmp.height, source: bmp };
    } catch {
      return null;
    }
  },
  async encode(source, w, h, type, quality) {
    const canvas = document.createElement("canvas");
    canvas.width = w;
    canvas.height = h;
    const ctx = canvas.getContext("2d");
    if (!ctx) return null;
    if (type === "image/jpeg") {
      ctx.fillStyle = "#fff";
      ctx.fillRect(0, 0, w, h);
    }
    ctx.drawImage(source, 0, 0, w, h);
    return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
  },
};

async function blobBase64(blob: Blob): Promise<string> {
  const buf = new Uint8Array(await blob.arrayBuffer());
  let s = "";
  for (let i = 0; i < buf.length; i += 0x8000) s += String.fromCharCode(...buf.subarray(i, i + 0x8000));
  return btoa(s);
}

/** One picture made ready to send, or the reason it can't be. */
export async function prepareImage(file: Blob, name: string | undefined, enc: Encoder = canvasEncoder): Promise<Attachment | { reject: string }> {
  try {
    const decoded = await enc.decode(file);
    const decision = prepareDecision(file.type, file.size, decoded?.w ?? null, decoded?.h ?? null);
    if ("reject" in decision) return decision;
    let out: Blob = file;
    if ("convert" in decision && decoded) {
      let target = decision.convert;
      let done: Blob | null = null;
      for (let attempt = 0; attempt < 4; attempt++) {
        const b = await enc.encode(decoded.source, target.w, target.h, target.type, 0.88);
        if (b && b.size <= BYTE_LIMIT) {
          done = b;
          break;
        }
        target = nextAttempt(target);
      }
      if (!done) return { reject: "too large" };
      out = done;
    }
    const att: Attachment = { mediaType: out.type || file.type, data: await blobBase64(out), ...(name ? { name } : {}) };
    if (decoded) {
      const t = scaleTo(decoded.w, decoded.h, THUMB_SIDE);
      const type = att.mediaType === "image/jpeg" ? "image/jpeg" : "image/png";
      const thumb = await enc.encode(decoded.source, t.w, t.h, type, 0.82).catch(() => null);
      if (thumb) att.thumb = `data:${type};base64,${await blobBase64(thumb)}`;
    }
    return att;
  } catch {
    return { reject: "couldn't be read" };
  }
}

/** Reads an image file through the back end as a Blob named after the path. */
export async function readImagePath(path: string): Promise<{ blob: Blob; name: string } | { error: string }> {
  try {
    const url = await invoke<string>("read_image_attachment", { path });
    const m = /^data:([^;]+);base64,(.*)$/s.exec(url);
    if (!m) return { error: "not an image" };
    const bin = atob(m[2]);
    const bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    const name = path.replace(/\/+$/, "").split("/").pop() || "image";
    return { blob: new Blob([bytes], { type: m[1] }), name };
  } catch (e) {
    return { error: errorText(e).replace(/^Error: /, "") };
  }
}

export interface AddResult {
  added: Attachment[];
  lines: string[];
  pathsForText: string[];
}

/** Prepares the pictures of one action together and sorts them into added ones and warning lines. */
export async function collectImages(
  sources: Array<{ file?: Blob; name?: string; path?: string }>,
  waiting: number,
  enc?: Encoder,
): Promise<AddResult> {
  const prepared = await Promise.all(
    sources.map(async (s) => {
      if (s.path) {
        const r = await readImagePath(s.path);
        if ("error" in r) return { src: s, name: s.path.split("/").pop() || "image", res: { reject: r.error } };
        return { src: s, name: r.name, res: await prepareImage(r.blob, r.name, enc) };
      }
      return { src: s, name: s.name ?? "Pasted image", res: await prepareImage(s.file!, s.name, enc) };
    }),
  );
  const out: AddResult = { added: [], lines: [], pathsForText: [] };
  let dropped = 0;
  for (const p of prepared) {
    if ("reject" in p.res) {
      out.lines.push(`${p.name}: ${p.res.reject}${p.src.path ? " — its path is in the message instead" : ""}`);
      if (p.src.path) out.pathsForText.push(pathForText(p.src.path));
    } else if (waiting + out.added.length >= MAX_IMAGES) dropped++;
    else out.added.push(p.res);
  }
  if (dropped) out.lines.push(`${dropped} more — at most 8 images per message`);
  return out;
}

// ---- Thumbnail memory ----

const fullOfThumb = new Map<string, string>();

export function rememberFull(thumb: string, full: string): void {
  fullOfThumb.delete(thumb);
  fullOfThumb.set(thumb, full);
  while (fullOfThumb.size > 24) fullOfThumb.delete(fullOfThumb.keys().next().value!);
}

export function fullPicture(preview: string): string {
  return fullOfThumb.get(preview) ?? preview;
}

export const dataUrl = (a: Attachment): string => `data:${a.mediaType};base64,${a.data}`;
