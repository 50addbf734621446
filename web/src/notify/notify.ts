// The one way a notification leaves the window: the user's switch, the masking once more, a push
// to the user's ntfy topic when one is set up, and a desktop notification through the shell.
import { invoke } from "../ipc/bridge";
import { readJson, isRecord } from "../lib/storage";
import { SETTINGS_KEY, PUBLIC_NTFY_SERVER } from "../state/settings";
import { clip, maskSecrets, type PushOptions } from "./texts";

const EMOJI_TAGS: [string, string][] = [
  ["⏳", "hourglass_flowing_sand"],
  ["✓", "white_check_mark"],
  ["⚠", "warning"],
  ["⛔", "no_entry"],
  ["🔔", "bell"],
];

interface DeliverySettings {
  on: boolean;
  topic: string;
  server: string;
  details: boolean;
}

/** Read at every delivery, so a change in Settings applies at once. */
function deliverySettings(): DeliverySettings {
  const s = readJson(SETTINGS_KEY);
  const rec = isRecord(s) ? s : {};
  const topic = typeof rec.ntfyTopic === "string" ? rec.ntfyTopic.trim() : "";
  const server = typeof rec.ntfyServer === "string" ? rec.ntfyServer.trim() : "";
  return { on: rec.notifications !== false, topic, server: server || PUBLIC_NTFY_SERVER, details: rec.ntfyDetails === true };
}

function clipBody(body: string): string {
  const joined = maskSecrets(body)
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean)
    .join("\n");
  const c = Array.from(joined);
  return c.length > 200 ? c.slice(0, 199).join("").trimEnd() + "…" : joined;
}

/** Splits a leading status emoji off a title: its ntfy tag and the rest. */
export function emojiTag(title: string): { tag: string | null; rest: string } {
  for (const [emoji, tag] of EMOJI_TAGS) {
    if (title.startsWith(emoji)) return { tag, rest: title.slice(emoji.length).replace(/^\uFE0F/, "").replace(/^\s+/, "") };
  }
  return { tag: null, rest: title };
}

/**
 * Phones get the title only unless the user chose to push details: the body carries terminal
 * lines, waiting tails and chat text, which would otherwise leave the machine for the ntfy server.
 */
export function pushToPhone(title: string, body: string | null, push: PushOptions | null): void {
  const { topic, server, details } = deliverySettings();
  if (!topic) return;
  const { tag, rest } = emojiTag(title);
  invoke("ntfy_publish", {
    server,
    topic,
    title: rest,
    message: details ? body ?? "" : "",
    priority: push?.priority ?? 3,
    tags: [...(tag ? [tag] : []), ...(push?.tags ?? [])],
  }).catch(() => undefined);
}

let permission: boolean | null = null;

async function permitted(): Promise<boolean> {
  if (permission !== null) return permission;
  try {
    let granted = await invoke<boolean>("plugin:notification|is_permission_granted");
    if (!granted) granted = (await invoke<string>("plugin:notification|request_permission")) === "granted";
    permission = !!granted;
  } catch {
    permission = false;
  }
  return permission;
}

/** For tests: forget the remembered permission answer. */
export function resetNotificationPermission(): void {
  permission = null;
}

export async function notify(title: string, body?: string | null, push?: PushOptions | null): Promise<void> {
  if (!deliverySettings().on) return;
  const shownTitle = clip(maskSecrets(title), 64);
  const shownBody = body ? clipBody(body) : "";
  pushToPhone(shownTitle, shownBody || null, push ?? null);
  if (!(await permitted())) return;
  await invoke("plugin:notification|notify", { options: { title: shownTitle, ...(shownBody ? { body: shownBody } : {}) } }).catch(() => undefined);
}

const lastAllowed = new Map<string, number>();

export function allowOncePer10s(key: string, now: number): boolean {
  const last = lastAllowed.get(key);
  if (last !== undefined && now - last < 10_000) return false;
  lastAllowed.set(key, now);
  return true;
}
