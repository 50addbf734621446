// The page's one way to send a notification out of the window: respects the user's switch, trims the
// texts and shows them through the shell's notification facility. Push delivery hooks in here too.
import { invoke } from "../ipc/bridge";
import { storedNotificationsOn } from "../shell/settings";

export interface PushOptions {
  priority?: number;
  tags?: string[];
}

type Pusher = (title: string, body: string | null, opts?: PushOptions) => void;
let pusher: Pusher | null = null;

/** Phone push (ntfy) registers itself here. */
export function setPusher(p: Pusher | null): void {
  pusher = p;
}

export function notifyTexts(title: string, body?: string | null): { title: string; body: string | null } {
  const t = title.length > 64 ? `${title.slice(0, 63)}…` : title;
  if (!body) return { title: t, body: null };
  let b = body
    .split("\n")
    .map((l) => l.trim())
    .filter(Boolean)
    .join("\n");
  if (b.length > 200) b = `${b.slice(0, 199).trimEnd()}…`;
  return { title: t, body: b || null };
}

export async function notify(title: string, body?: string | null, opts?: PushOptions): Promise<void> {
  if (!storedNotificationsOn()) return;
  const texts = notifyTexts(title, body);
  try {
    pusher?.(texts.title, texts.body, opts);
  } catch {
    // Push is best effort.
  }
  await invoke("plugin:notification|notify", { options: { title: texts.title, ...(texts.body ? { body: texts.body } : {}) } }).catch(() => undefined);
}
