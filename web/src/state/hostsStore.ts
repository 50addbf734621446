// The saved hosts of the page: the list as the back end answers it, and every host action
// (connect, create, edit, duplicate, delete) the views perform.
import { create } from "zustand";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import { readJson, writeJson } from "../lib/storage";
import { platformText } from "../lib/keymap";
import { useView } from "./shellStores";
import { useWorkspaceState } from "./workspaceState";
import { useForwards } from "./forwardsStore";
import { uniqueCopyLabel, type Host, type HostInput } from "./hostModel";
import { requestSyncSoon } from "./syncRuns";

/** One host entry of ~/.ssh/config as `ssh_config_import` answers it. */
export interface ImportEntry {
  label: string;
  hostname: string;
  port?: number | null;
  username?: string | null;
  identityFile?: string | null;
  jumpHost?: string | null;
}

/** Whether an imported entry is already saved: same address, user, port and jump host. */
export function alreadySaved(entry: ImportEntry, hosts: Host[]): boolean {
  return hosts.some(
    (h) =>
      h.hostname === entry.hostname &&
      (h.username ?? "") === (entry.username ?? "") &&
      (h.port || 22) === (entry.port || 22) &&
      (h.jumpHost ?? "") === (entry.jumpHost ?? ""),
  );
}

const RECENTS_KEY = "caldrow.hostRecents.v1";

export function readRecents(): Record<string, number> {
  const value = readJson(RECENTS_KEY);
  if (!value || typeof value !== "object" || Array.isArray(value)) return {};
  const out: Record<string, number> = {};
  for (const [k, v] of Object.entries(value as Record<string, unknown>)) if (typeof v === "number" && Number.isFinite(v)) out[k] = v;
  return out;
}

interface HostsState {
  hosts: Host[];
  focusedHostId: string | null;
  activeSessionId: string | null;
  loading: boolean;
  error: string | null;
  recents: Record<string, number>;
  editRequest: string | null;
  refresh(): Promise<void>;
  createHost(input: HostInput): Promise<Host>;
  updateHost(id: string, patch: Partial<HostInput>): Promise<Host>;
  setLocal(id: string, local: boolean): Promise<Host>;
  deleteHost(id: string, options?: { everywhere?: boolean }): Promise<void>;
  duplicateHost(id: string): Promise<Host>;
  importSshConfig(): Promise<{ found: number; added: Host[] }>;
  focusHost(id: string | null): void;
  setActiveSession(id: string | null): void;
  closeConnection(sessionId: string): void;
  requestEdit(id: string): void;
  clearEditRequest(): void;
  connectHost(id: string, options?: { background?: boolean }): Promise<void>;
}

let refreshing: Promise<void> | null = null;

/** Asks before connecting to a host whose target changed on another machine. */
export async function confirmHostTarget(host: Host): Promise<boolean> {
  if (!host.targetUnconfirmed) return true;
  const user = host.username.trim();
  const target = `${user ? `${user}@` : ""}${host.hostname.trim()}:${host.port || 22}${host.jumpHost?.trim() ? ` via ${host.jumpHost.trim()}` : ""}`;
  const ok = await request({
    title: `Connect to ${host.label.trim() || host.hostname}?`,
    message: platformText(
      "Where it connects was changed on another Mac signed in to your account. Connect only if you know this server — its saved password goes to it.",
    ),
    items: [target],
    confirmLabel: "Connect",
  });
  if (!ok) return false;
  try {
    const confirmed = await invoke<Host>("host_confirm_target", { id: host.id });
    if (confirmed && typeof confirmed === "object")
      useHosts.setState((s) => ({ hosts: s.hosts.map((h) => (h.id === confirmed.id ? confirmed : h)) }));
    return true;
  } catch (e) {
    toast.error("Couldn't confirm the host", String(e));
    return false;
  }
}

export const useHosts = create<HostsState>()((set, get) => ({
  hosts: [],
  focusedHostId: null,
  activeSessionId: null,
  loading: false,
  error: null,
  recents: readRecents(),
  editRequest: null,

  refresh() {
    refreshing ??= (async () => {
      set({ loading: true, error: null });
      try {
        set({ hosts: await invoke<Host[]>("host_list") });
      } catch (e) {
        set({ error: String(e) });
      } finally {
        set({ loading: false });
        refreshing = null;
      }
    })();
    return refreshing;
  },

  async createHost(input) {
    const host = await invoke<Host>("host_create", { input });
    set((s) => ({ hosts: [...s.hosts, host], focusedHostId: host.id }));
    requestSyncSoon();
    return host;
  },

  async updateHost(id, patch) {
    const host = await invoke<Host>("host_update", { id, patch });
    set((s) => ({ hosts: s.hosts.map((h) => (h.id === host.id ? host : h)) }));
    requestSyncSoon();
    return host;
  },

  setLocal(id, local) {
    return get().updateHost(id, { syncLocal: local });
  },

  async deleteHost(id, options = {}) {
    const host = get().hosts.find((h) => h.id === id);
    const ids = [id, ...(host?.mergedIds ?? [])];
    await invoke("host_delete", { id, everywhere: options.everywhere ?? false });
    useForwards.getState().dropForHosts(ids);
    void useForwards.getState().load();
    for (const hostId of ids) invoke("host_clear_password", { hostId }).catch(() => undefined);
    const recents = { ...get().recents };
    delete recents[id];
    writeJson(RECENTS_KEY, recents);
    set((s) => ({
      recents,
      hosts: s.hosts.filter((h) => h.id !== id),
      focusedHostId: s.focusedHostId === id ? null : s.focusedHostId,
    }));
    requestSyncSoon();
  },

  async duplicateHost(id) {
    const host = get().hosts.find((h) => h.id === id);
    if (!host) throw new Error("That host is gone");
    const { id: _id, position: _p, createdAt: _c, updatedAt: _u, identityKey: _k, mergedIds: _m, targetUnconfirmed: _t, ...rest } = host;
    return get().createHost({ ...rest, label: uniqueCopyLabel(host.label, get().hosts.map((h) => h.label)) });
  },

  async importSshConfig() {
    const entries = await invoke<ImportEntry[]>("ssh_config_import");
    const added: Host[] = [];
    for (const e of Array.isArray(entries) ? entries : []) {
      if (alreadySaved(e, get().hosts)) continue;
      const identityFile = e.identityFile || null;
      added.push(
        await get().createHost({
          label: e.label,
          hostname: e.hostname,
          port: e.port || 22,
          username: e.username ?? "",
          identityFile,
          jumpHost: e.jumpHost || null,
          authMethod: identityFile ? "key" : "agent",
          group: "SSH config",
        }),
      );
    }
    if (added.length) set({ focusedHostId: added[0].id });
    return { found: Array.isArray(entries) ? entries.length : 0, added };
  },

  focusHost(id) {
    set({ focusedHostId: id });
  },
  setActiveSession(id) {
    set({ activeSessionId: id });
    // The connection on screen is the focused session: its marks clear, and the attention tracker
    // watches the one the user left instead of the one in front.
    if (id) useWorkspaceState.getState().focusSession(id);
  },
  closeConnection(sessionId) {
    const ws = useWorkspaceState.getState();
    if (get().activeSessionId === sessionId) {
      const other = ws.sessions.filter((s) => s.kind === "ssh" && s.id !== sessionId).at(-1);
      get().setActiveSession(other?.id ?? null);
    }
    ws.closeSession(sessionId);
  },
  requestEdit(id) {
    set({ editRequest: id, focusedHostId: id, activeSessionId: null });
    useView.getState().setView("hosts");
  },
  clearEditRequest() {
    set({ editRequest: null });
  },

  async connectHost(id, options = {}) {
    const host = get().hosts.find((h) => h.id === id);
    if (!host) return;
    const ws = useWorkspaceState.getState();
    const workspaceId = ws.focusedWorkspaceId ?? ws.workspaces[0]?.id;
    if (!workspaceId) {
      toast.error("No workspace to host the session", "Create a workspace first, then connect.");
      return;
    }
    if (!(await confirmHostTarget(host))) return;
    let argv: string[];
    try {
      argv = await invoke<string[]>("host_resolve_argv", { id, remoteCommand: null });
    } catch (e) {
      toast.error("Couldn't resolve SSH command", String(e));
      return;
    }
    const session = ws.openSession(workspaceId, { kind: "ssh", argv, hostId: id, hostLabel: host.label });
    if (host.label.trim()) ws.renameSession(session.id, host.label.trim());
    const recents = { ...get().recents, [id]: Date.now() };
    writeJson(RECENTS_KEY, recents);
    set({ recents });
    if (!options.background || !get().activeSessionId) set({ activeSessionId: session.id });
    if (!options.background) useView.getState().setView("hosts");
    if (!host.os)
      invoke<{ os?: string | null }>("ssh_test", { hostId: id })
        .then((r) => (r?.os ? get().updateHost(id, { os: r.os }) : undefined))
        .catch(() => undefined);
  },
}));
