// The notice that the window's page was restarted after its web process died: the user did not ask
// for it, and may have seen the window freeze or go blank.
import { toast } from "../common/toasts";
import { pageRestartReason, type RestartReason } from "../state/pageRestart";

export const RESTART_TITLES: Record<RestartReason, string> = {
  crashed: "The window's page crashed and was restarted",
  memory: "The window's page ran out of memory and was restarted",
};
export const RESTART_BODY = "Your terminals and chats kept running: their programs and agents go on where they were.";
const RESTART_NOTICE_MS = 12_000;

let shown = false;

/** Says so once, when this page replaced a crashed one; a later reload is a reload. */
export function showRestartNotice(): void {
  const reason = pageRestartReason();
  if (!reason || shown) return;
  shown = true;
  toast.push({ kind: "warning", title: RESTART_TITLES[reason], body: RESTART_BODY, duration: RESTART_NOTICE_MS });
}
