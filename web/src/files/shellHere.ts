// A terminal on a host in one of its folders, opened in the focused workspace.
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import { confirmHostTarget, useHosts } from "../state/hostsStore";
import type { Host } from "../state/hostModel";
import { useView } from "../state/shellStores";
import { useWorkspaceState } from "../state/workspaceState";
import { displayPath, normalisePath, shellHereCommand } from "./filesModel";

export async function shellHere(host: Host, folder: string) {
  const target = normalisePath(folder);
  if (target === ".") return void useHosts.getState().connectHost(host.id);
  const ws = useWorkspaceState.getState();
  const workspaceId = ws.focusedWorkspaceId ?? ws.workspaces[0]?.id;
  if (!workspaceId) return void toast.error("No workspace to host the session", "Create a workspace first, then connect.");
  if (!(await confirmHostTarget(host))) return;
  let argv: string[];
  try {
    argv = await invoke<string[]>("host_resolve_argv", { id: host.id, remoteCommand: shellHereCommand(target) });
  } catch (e) {
    return void toast.error("Couldn't resolve SSH command", String(e));
  }
  const session = ws.openSession(workspaceId, { kind: "ssh", argv, hostId: host.id, hostLabel: host.label });
  ws.renameSession(session.id, `${host.label} ${displayPath(target)}`);
  useHosts.getState().setActiveSession(session.id);
  useView.getState().setView("hosts");
}
