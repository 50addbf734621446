// Start-up of the host stores: the first loads and the back end's events that keep them current.
import { listen } from "../ipc/bridge";
import { setHostsDropTarget } from "../terminal/drops";
import { useForwards } from "../state/forwardsStore";
import { useHostGroups } from "./hostGroupsStore";
import { useHosts } from "../state/hostsStore";
import { useHostSync } from "../sync/hostSyncStore";
import { registerMcpToolGroup } from "../chat/mcp/server";
import { sshToolGroup } from "./sshTools/group";
import { useConnectionStatus } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { staleChecks } from "./hostChecks";

/** A host's checks go stale when one of its shells signs in: its key is accepted by then, and
 *  its password took. */
function staleOnSignIn(): () => void {
  const signedIn = new Set<string>();
  return useConnectionStatus.subscribe((s) => {
    const hostIds: string[] = [];
    for (const [id, st] of Object.entries(s.status)) {
      if (!st.loggedIn || signedIn.has(id)) continue;
      signedIn.add(id);
      const hostId = useWorkspaceState.getState().sessions.find((x) => x.id === id)?.hostId;
      if (hostId) hostIds.push(hostId);
    }
    for (const id of signedIn) if (!s.status[id]?.loggedIn) signedIn.delete(id);
    if (hostIds.length) staleChecks(hostIds);
  });
}

/** `activeConnection` names the SSH session in front, where dropped files go. */
export function startHosts(activeConnection: () => string | null): () => void {
  void useHosts.getState().refresh();
  void useHostGroups.getState().load();
  void useForwards
    .getState()
    .load()
    .then(() => useForwards.getState().reconcile());
  void useHostSync.getState().load();
  setHostsDropTarget(activeConnection);
  // The agent's SSH tools are the hosts' own; the chat's MCP server only lists them.
  registerMcpToolGroup(sshToolGroup);
  const stops: (() => void)[] = [staleOnSignIn()];
  const on = <T,>(event: string, cb: (payload: T) => void) => {
    try {
      stops.push(listen<T>(event, cb));
    } catch {
      // A failed registration leaves the rest running.
    }
  };
  on("hosts-changed", () => {
    void useHosts.getState().refresh();
    void useHostSync.getState().load();
  });
  on("host-groups-changed", () => void useHostGroups.getState().load());
  on<{ id: string; error?: string | null }>("forward-exit", ({ id, error }) => useForwards.getState().exited(id, error));
  on("forwards-changed", () => void useForwards.getState().load());
  on<{ id: string; note: string }>("forward-note", ({ id, note }) => useForwards.getState().noted(id, note));
  // A key accepted in a terminal, or one forgotten: what the checks said of keys may be old.
  on("known-hosts-changed", () => staleChecks());
  return () => stops.forEach((s) => s());
}
