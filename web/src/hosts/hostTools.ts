// What the agent's host tools may do on this page, for one MCP request of one chat. Changes only
// happen through proposals the user accepts; passwords never pass through here.
import { invoke } from "../ipc/bridge";
import { errorText } from "../ipc/errors";
import { useTerminalMeta } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { useForwards } from "../state/forwardsStore";
import type { Forward, ForwardSpec, Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { askHostProposal, registerProposalWait, type HostAsk, type ProposalAnswer } from "./proposals";

export interface HostToolsContext {
  chatId: string;
  rpcId: string | null;
  workspaceId: string | null;
  workspace: string;
  flag(summary: string): void;
  unflag(): void;
  show(sessionId: string): void;
}

type AskInput = HostAsk extends infer A ? (A extends HostAsk ? Omit<A, "chatId" | "rpcId" | "workspace"> : never) : never;

const KEY_INSTALL_WAIT_MS = 15 * 60_000;

export function makeHostTools(ctx: HostToolsContext) {
  return {
    hosts: () => invoke<Host[]>("host_list"),
    hasPassword: (id: string) => invoke<boolean>("host_has_password", { hostId: id }),
    keys: () => invoke("ssh_key_list"),
    forwards: () => useForwards.getState().forwards,
    async test(id: string, identityFile?: string | null) {
      try {
        const r = await invoke<{ message: string }>("ssh_test", { hostId: id, identityFile: identityFile ?? null });
        return { ok: true, message: r.message };
      } catch (e) {
        return { ok: false, message: errorText(e) };
      }
    },
    async ask(ask: AskInput): Promise<ProposalAnswer> {
      ctx.flag(ask.summary);
      try {
        return await askHostProposal({ ...ask, chatId: ctx.chatId, rpcId: ctx.rpcId, workspace: ctx.workspace } as HostAsk);
      } finally {
        ctx.unflag();
      }
    },
    removeHost: (id: string) => useHosts.getState().deleteHost(id, { everywhere: false }),
    createKey: (input: { label: string; keyType: string; comment?: string | null }) => invoke("ssh_keygen", { input }),
    copyIdArgv: (id: string, keyPath: string) => invoke<string[]>("host_copy_id_argv", { id, keyPath }),
    runInTerminal(host: Host, argv: string[]): Promise<{ ended: boolean; code: number | null }> {
      const ws = useWorkspaceState.getState();
      const workspaceId = (ctx.workspaceId && ws.workspaces.some((w) => w.id === ctx.workspaceId) ? ctx.workspaceId : null) ?? ws.focusedWorkspaceId ?? ws.workspaces[0]?.id;
      if (!workspaceId) return Promise.reject(new Error("There's no workspace to open the terminal in."));
      const session = ws.openSession(workspaceId, { argv, oneShot: true, name: `Install key · ${host.label}` });
      ctx.show(session.id);
      return new Promise((resolve) => {
        let done = false;
        const finish = (r: { ended: boolean; code: number | null }) => {
          if (done) return;
          done = true;
          clearTimeout(timer);
          offExit();
          unwait();
          resolve(r);
        };
        const offExit = useTerminalMeta.subscribe((m) => {
          const exit = m.lastExit[session.id];
          if (exit) finish({ ended: true, code: exit.code });
        });
        const unwait = registerProposalWait(ctx.chatId, ctx.rpcId, () => finish({ ended: false, code: null }));
        const timer = setTimeout(() => finish({ ended: false, code: null }), KEY_INSTALL_WAIT_MS);
      });
    },
    async addForward(rule: { hostId: string; kind: string; spec: ForwardSpec; label?: string | null }): Promise<{ forward: Forward; error: string | null }> {
      const store = useForwards.getState();
      const added = store.addForward({ ...rule, workspaceId: ctx.workspaceId });
      await store.startForward(added.id);
      const after = useForwards.getState();
      return { forward: after.forwards.find((f) => f.id === added.id) ?? added, error: after.errors[added.id] ?? null };
    },
    removeForward: (id: string) => useForwards.getState().removeForward(id),
  };
}
