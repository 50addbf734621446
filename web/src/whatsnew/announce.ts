// The greeting after an update: once per new version, naming what changed.
import { commands } from "../ipc/commands";
import { readRaw, writeRaw } from "../lib/storage";
import { toast } from "../common/toasts";
import { useShellFlags } from "../shell/shellStores";
import { releasesSince } from "./versions";

export const SEEN_VERSION_KEY = "caldrow.seenVersion.v1";
const OLDER_KEYS = ["caldrow.onboarded.v1", "caldrow.settings.v1", "caldrow.sessions.v1"];

export async function announceNewVersion(): Promise<void> {
  let running: string;
  try {
    running = await commands.appVersion();
  } catch {
    return;
  }
  const stored = readRaw(SEEN_VERSION_KEY);
  // A page used before versions were recorded counts as having seen the first one.
  const seen = stored ?? (OLDER_KEYS.some((k) => readRaw(k) !== null) ? "0.1.0" : null);
  writeRaw(SEEN_VERSION_KEY, running);
  if (readRaw(SEEN_VERSION_KEY) !== running) return;
  if (seen === null || seen === running) return;
  const fresh = releasesSince(seen, running);
  if (!fresh.length) return;
  toast.info(`Caldrow ${running} is here`, fresh[0].title, {
    duration: 16_000,
    action: { label: "What's new", run: () => useShellFlags.getState().set({ whatsNew: { since: seen } }) },
  });
}
