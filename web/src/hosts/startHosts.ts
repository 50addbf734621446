// Start-up of the host stores: the first loads and the back end's events that keep them current.
import { listen } from "../ipc/bridge";
import { setHostsDropTarget } from "../terminal/drops";
import { useForwards } from "../state/forwardsStore";
import { useHostGroups } from "./hostGroupsStore";
import { useHosts } from "../state/hostsStore";
import { useHostSync } from "../sync/hostSyncStore";
import { registerMcpToolGroup } from "../chat/mcp/server";
import { sshToolGroup } from "./sshTools/group";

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
  const stops: (() => void)[] = [];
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
  return () => stops.forEach((s) => s());
}
