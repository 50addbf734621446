// The greeting after an update: once per new version, naming what changed.
import { commands } from "../ipc/commands";
import { readRaw, writeRaw } from "../lib/storage";
import { toast } from "../common/toasts";
import { useShellFlags } from "../state/shellStores";
import { releasesSince } from "./versions";

export const SEEN_VERSION_KEY = "caldrow.seenVersion.v1";
const OLDER_KEYS = ["caldrow.onboarded.v1", "caldrow.settings.v1", "caldrow.sessions.v1"];

/** The last version the user was told about; "0.1.0" for a page used before versions were recorded; null when never used. */
function seenVersion(): string | null {
  const stored = readRaw(SEEN_VERSION_KEY);
  return stored ?? (OLDER_KEYS.some((k) => readRaw(k) !== null) ? "0.1.0" : null);
}

// What the storage said as the page loaded. On a fresh installation the welcome, the settings and
// the session list store their own keys within moments, and those must not pass for a page used
// before versions were recorded.
let seenAtLoad: string | null | undefined;

/**
 * Called once as the page loads, before anything else is stored. A fresh installation records the
 * running version as seen at once: the notice is for users who had an earlier version.
 */
export async function noteSeenVersionAtLoad(): Promise<void> {
  seenAtLoad = seenVersion();
  if (seenAtLoad !== null) return;
  try {
    writeRaw(SEEN_VERSION_KEY, await commands.appVersion());
  } catch {
    // The notice stays quiet for this page all the same: it goes by what the page loaded with.
  }
}

export async function announceNewVersion(): Promise<void> {
  let running: string;
  try {
    running = await commands.appVersion();
  } catch {
    return;
  }
  const seen = seenAtLoad === null ? null : seenVersion();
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
