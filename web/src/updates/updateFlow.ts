// The update flow: a quiet check after start, checks on request, the confirmation, the download
// with its percentage and the relaunch.
import { create } from "zustand";
import { commands, type UpdateInfo, type UpdateProgress } from "../ipc/commands";
import { listen } from "../ipc/bridge";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { useAccount } from "../account/accountStore";
import { currentSettings } from "../state/settings";
import { useWorkspaceState } from "../state/workspaceState";

export const useUpdateCheck = create<{ running: boolean }>()(() => ({ running: false }));

import { errorText } from "../ipc/errors";

export function updateChannel(): "stable" | "beta" {
  return useAccount.getState().user?.admin ? currentSettings().updateChannel : "stable";
}

export async function checkForUpdates({ silent = false }: { silent?: boolean } = {}): Promise<void> {
  if (useUpdateCheck.getState().running) return;
  useUpdateCheck.setState({ running: true });
  try {
    const channel = updateChannel();
    let info: UpdateInfo | null;
    try {
      info = await commands.updateCheck(channel);
    } catch (e) {
      if (!silent) toast.error("Update check failed", errorText(e));
      return;
    }
    if (!info) {
      if (!silent) toast.success("You're up to date", channel === "beta" ? "No newer stable or beta version available." : "No newer version available.");
      return;
    }
    if (silent) {
      const found = info;
      toast.info(`Caldrow ${found.version}${found.beta ? " (beta)" : ""} is available`, "Update when you're ready — it relaunches the app.", {
        duration: 0,
        action: { label: "Update…", run: () => void confirmUpdate(found) },
      });
    } else {
      await confirmUpdate(info);
    }
  } finally {
    useUpdateCheck.setState({ running: false });
  }
}

export function updateMessage(info: UpdateInfo, openSessions: number): { message: string; items: string[] } {
  const lines = (info.notes ?? "").split("\n").map((l) => l.trim());
  const firstLine = lines[0] ?? "";
  const lead =
    firstLine && !firstLine.startsWith("•")
      ? `${firstLine}.`
      : info.beta
        ? "A new beta — early features that may still have rough edges."
        : "A new version is available.";
  const items = lines.filter((l) => l.startsWith("•")).map((l) => l.replace(/^•\s*/, ""));
  const closing =
    openSessions > 0
      ? ` Your ${openSessions} open session${openSessions === 1 ? "" : "s"} (terminals and Claude chats) will close; conversations can be resumed after.`
      : "";
  return { message: `${lead} It downloads, installs and relaunches Caldrow.${closing}`, items };
}

export async function confirmUpdate(info: UpdateInfo): Promise<void> {
  const open = useWorkspaceState.getState().sessions.length;
  const { message, items } = updateMessage(info, open);
  const ok = await request({
    title: `Update to ${info.version}${info.beta ? " (beta)" : ""}?`,
    message,
    items: items.length ? items : undefined,
    confirmLabel: "Update & relaunch",
  });
  if (ok) await installUpdate(info.version);
}

export function progressBody(version: string, p: UpdateProgress | null): string {
  if (!p || !p.total) return `Version ${version}`;
  const pct = Math.min(100, Math.round((p.downloaded / p.total) * 100));
  return `Version ${version} · ${pct}%`;
}

export async function installUpdate(version: string): Promise<void> {
  const id = toast.info("Downloading update…", `Version ${version}`, { duration: 0 });
  let stop: (() => void) | null = null;
  try {
    stop = listen<UpdateProgress>("update-progress", (p) => toast.update(id, { body: progressBody(version, p) }));
  } catch {
    // Without progress the notice keeps its first text.
  }
  try {
    await commands.updateInstall();
    toast.update(id, { title: "Installed — relaunching…" });
    await commands.restartApp().catch(() => undefined);
  } catch (e) {
    toast.dismiss(id);
    toast.error("Update failed", errorText(e));
  } finally {
    stop?.();
  }
}
