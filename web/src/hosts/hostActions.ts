// The host actions that several views share: the delete flows with their confirmations, the
// host menu and what its entries do.
import { ask } from "../common/confirm";
import type { MenuEntry } from "../common/menuModel";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { invoke } from "../ipc/bridge";
import { platformText } from "../lib/keymap";
import { useView } from "../state/shellStores";
import { openFilesFor } from "./pendingHost";
import { addressOf, sshCommandText, type Host } from "../state/hostModel";
import { useHostSync } from "../sync/hostSyncStore";
import { syncActive } from "../sync/syncActive";
import { hostSyncs } from "./hostSync";
import { useHosts } from "../state/hostsStore";
import { useHostChecks } from "./hostChecks";

const p = platformText;

/** Asks how to delete one host: {everywhere} or null when cancelled. */
export async function confirmDeleteHost(host: Host): Promise<{ everywhere: boolean } | null> {
  const label = host.label || host.hostname;
  if (hostSyncs(host)) {
    const a = await ask({
      title: `Delete “${label}”?`,
      message: p(
        "It syncs to your other Macs. Remove it from this Mac only — they keep it — or on all your Macs. Its saved password and port-forward rules on this Mac go with it. Open sessions stay open.",
      ),
      altLabel: p("Only on this Mac"),
      confirmLabel: p("Remove on all your Macs"),
      danger: true,
    });
    return a === "cancel" ? null : { everywhere: a === "confirm" };
  }
  const a = await ask({
    title: `Delete “${label}”?`,
    message: "Its saved password and port-forward rules go with it. Open sessions stay open.",
    confirmLabel: "Delete host",
    danger: true,
  });
  return a === "confirm" ? { everywhere: false } : null;
}

/** Asks how to delete several hosts at once. */
export async function confirmDeleteHosts(hosts: Host[]): Promise<{ everywhere: boolean } | null> {
  const n = hosts.length;
  const fixed = p("Their saved passwords and port-forward rules on this Mac go with them. Open sessions stay open.");
  const r = hosts.filter(hostSyncs).length;
  if (r > 0) {
    const a = await ask({
      title: `Delete ${n} hosts?`,
      message: `${r === n ? "They sync" : `${r} of them sync`}${p(" to your other Macs. Remove them from this Mac only — the others keep them — or on all your Macs.")}\n${fixed}`,
      altLabel: p("Only on this Mac"),
      confirmLabel: p("Remove on all your Macs"),
      danger: true,
    });
    return a === "cancel" ? null : { everywhere: a === "confirm" };
  }
  const a = await ask({ title: `Delete ${n} hosts?`, message: fixed, confirmLabel: `Delete ${n} hosts`, danger: true });
  return a === "confirm" ? { everywhere: false } : null;
}

/** The single delete flow: confirm, delete, say what happened. Answers whether it was deleted. */
export async function deleteHostFlow(host: Host): Promise<boolean> {
  const choice = await confirmDeleteHost(host);
  if (!choice) return false;
  const synced = hostSyncs(host);
  try {
    await useHosts.getState().deleteHost(host.id, choice);
  } catch (e) {
    toast.error("Couldn't delete host", String(e));
    return false;
  }
  const title = choice.everywhere ? p("Host deleted on all your Macs") : synced ? p("Host removed from this Mac") : "Host deleted";
  toast.success(title, host.label || host.hostname);
  return true;
}

/** Deletes several hosts after one confirmation, naming the ones that failed. */
export async function deleteHostsFlow(hosts: Host[]): Promise<boolean> {
  if (hosts.length === 1) return deleteHostFlow(hosts[0]);
  const choice = await confirmDeleteHosts(hosts);
  if (!choice) return false;
  const failed: string[] = [];
  let done = 0;
  for (const h of hosts) {
    try {
      await useHosts.getState().deleteHost(h.id, choice);
      done++;
    } catch {
      failed.push(h.label || h.hostname);
    }
  }
  if (done) toast.success(`Deleted ${done === 1 ? "a host" : `${done} hosts`}`, choice.everywhere ? p("On all your Macs.") : undefined);
  if (failed.length) toast.error(`Couldn't delete ${failed.map((l) => `“${l}”`).join(", ")}`);
  return true;
}

export function copyText(text: string, what: string): void {
  void writeClipboard(text);
  toast.success(`${what} copied`);
}

export async function testConnection(host: Host): Promise<void> {
  const id = toast.info(`Testing ${host.label || host.hostname}…`, undefined, { duration: 0 });
  try {
    const r = await invoke<{ message: string; os?: string | null }>("ssh_test", { hostId: host.id });
    toast.dismiss(id);
    toast.success("Connection works", r?.message);
  } catch (e) {
    toast.dismiss(id);
    toast.error("Connection test failed", String(e));
  }
}

export async function duplicateFlow(host: Host): Promise<void> {
  try {
    const copy = await useHosts.getState().duplicateHost(host.id);
    toast.success("Host duplicated", copy.label);
  } catch (e) {
    toast.error("Couldn't duplicate", String(e));
  }
}

export async function toggleSyncFlow(host: Host): Promise<void> {
  const local = !host.syncLocal;
  const label = host.label || host.hostname;
  try {
    await useHosts.getState().setLocal(host.id, local);
    void useHostSync.getState().load();
    if (local) toast.success(p(`“${label}” is only on this Mac`), p("Your other Macs don't get it from now on."));
    else toast.success(`“${label}” syncs`, p("It shows on your other Macs after their next sync."));
  } catch (e) {
    toast.error(`Couldn't change “${label}”`, String(e));
  }
}

/** Opens a host: its files when it allows only file transfer, else a shell. */
export function openHost(host: Host): void {
  if (useHostChecks.getState().sftpOnly[host.id]) {
    openFilesFor(host.id);
    useView.getState().setView("files");
    return;
  }
  useHosts
    .getState()
    .connectHost(host.id)
    .catch((e) => toast.error("Couldn't connect", String(e)));
}

/** The host menu; `more` leaves out the entries the detail's own buttons already offer. */
export function hostMenu(host: Host, actions: { edit(): void; select?(): void }, more = false): MenuEntry[] {
  const sftpOnly = !!useHostChecks.getState().sftpOnly[host.id];
  return [
    !more && { label: sftpOnly ? "Browse files" : "Open shell", kbd: "↵", testId: "host-menu-open", run: () => openHost(host) },
    !more && { label: "Edit…", kbd: "⌘E", testId: "host-menu-edit", run: actions.edit },
    !more && "-",
    { label: "Test connection", testId: "host-menu-test", run: () => void testConnection(host) },
    { label: "Duplicate", kbd: "⌘D", testId: "host-menu-duplicate", run: () => void duplicateFlow(host) },
    { label: "Copy ssh command", testId: "host-menu-copy-ssh", run: () => copyText(sshCommandText(host), "ssh command") },
    { label: "Copy address", testId: "host-menu-copy-address", run: () => copyText(addressOf(host), "Address") },
    "-",
    syncActive() && { label: p("Sync to my other Macs"), checkbox: true, checked: !host.syncLocal, testId: "host-menu-sync", run: () => void toggleSyncFlow(host) },
    !more && actions.select && { label: "Select", kbd: "Ctrl-click", testId: "host-menu-select", run: actions.select },
    { label: "Delete host…", kbd: "⌘⌫", danger: true, testId: "host-menu-delete", run: () => void deleteHostFlow(host) },
  ];
}
