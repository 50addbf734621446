// Port-forward rules with their run status: kept in local storage, in step with the back end's
// rules, and started and stopped through the forward commands.
import { create } from "zustand";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import { readJson, writeJson } from "../lib/storage";
import { useView } from "./shellStores";
import { requestSyncSoon } from "./syncRuns";
import { newRuleId, ruleName, type Forward, type ForwardRule, type ForwardSpec, type ForwardStatus } from "./hostModel";

const KEY = "caldrow.forwards.v1";

export function readStoredForwards(): Forward[] {
  const value = readJson(KEY);
  if (!Array.isArray(value)) return [];
  return value
    .filter((r): r is ForwardRule => !!r && typeof r === "object" && typeof (r as ForwardRule).id === "string")
    .map((r) => ({ ...r, status: "idle" as const }));
}

const strip = ({ status: _s, ...rule }: Forward): ForwardRule => rule;

function without(map: Record<string, string>, id: string): Record<string, string> {
  if (!(id in map)) return map;
  const next = { ...map };
  delete next[id];
  return next;
}

interface ForwardsState {
  forwards: Forward[];
  errors: Record<string, string>;
  /** What a running forward's row says besides: it listens on fewer addresses than it should. */
  notes: Record<string, string>;
  newFor: string | null;
  addForward(input: { hostId: string; workspaceId?: string | null; kind: string; spec: ForwardSpec; label?: string | null }): Forward;
  updateForward(id: string, patch: Partial<ForwardRule>): void;
  removeForward(id: string, options?: { everywhere?: boolean }): void;
  load(): Promise<void>;
  reconcile(): Promise<void>;
  startForward(id: string): Promise<void>;
  stopForward(id: string): Promise<void>;
  stopAll(): Promise<void>;
  /** Its ssh ended by itself: with ssh's reason it failed, without one it stopped. */
  exited(id: string, error?: string | null): void;
  noted(id: string, note: string): void;
  setStatus(id: string, status: ForwardStatus): void;
  dropForHosts(hostIds: string[]): void;
  requestNew(hostId: string | null): void;
  clearNewRequest(): void;
}

let mutations = 0;

export const useForwards = create<ForwardsState>()((set, get) => {
  const persist = () => writeJson(KEY, get().forwards.map(strip));
  const put = (rule: Forward) => {
    mutations++;
    invoke("forward_rule_put", { rule: strip(rule) }).then(() => requestSyncSoon(), () => undefined);
  };
  const failed = (id: string, error: string) => {
    get().setStatus(id, "error");
    set((s) => ({ errors: { ...s.errors, [id]: error }, notes: without(s.notes, id) }));
    toast.error("Forward failed", error);
  };
  return {
    forwards: readStoredForwards(),
    errors: {},
    notes: {},
    newFor: null,

    addForward(input) {
      const rule: Forward = {
        id: newRuleId(),
        hostId: input.hostId,
        workspaceId: input.workspaceId ?? null,
        kind: input.kind,
        spec: input.spec,
        label: input.label ?? null,
        status: "idle",
      };
      set((s) => ({ forwards: [...s.forwards, rule] }));
      persist();
      put(rule);
      return rule;
    },

    updateForward(id, patch) {
      const current = get().forwards.find((f) => f.id === id);
      if (!current) return;
      const merged = { ...current, ...patch };
      set((s) => ({ forwards: s.forwards.map((f) => (f.id === id ? merged : f)) }));
      persist();
      put(merged);
    },

    removeForward(id, options = {}) {
      invoke("forward_stop", { id }).catch(() => undefined);
      set((s) => ({ forwards: s.forwards.filter((f) => f.id !== id), errors: without(s.errors, id), notes: without(s.notes, id) }));
      persist();
      mutations++;
      invoke("forward_rule_remove", { id, everywhere: options.everywhere ?? false }).then(() => requestSyncSoon(), () => undefined);
    },

    async load() {
      const before = mutations;
      let answer: unknown;
      try {
        answer = await invoke("forward_rules_load", { cached: get().forwards.map(strip) });
      } catch {
        return;
      }
      if (!Array.isArray(answer) || before !== mutations) return;
      const old = new Map(get().forwards.map((f) => [f.id, f]));
      const next = (answer as ForwardRule[]).map((r) => ({ ...r, status: old.get(r.id)?.status ?? ("idle" as const) }));
      const ids = new Set(next.map((r) => r.id));
      const gone = get().forwards.filter((f) => !ids.has(f.id) && (f.status === "active" || f.status === "connecting"));
      set({ forwards: next });
      persist();
      if (gone.length === 1)
        toast.warning(`“${ruleName(gone[0])}” was deleted on another of your computers`, "Its tunnel here stopped.");
      else if (gone.length > 1)
        toast.warning(
          `${gone.length} forwarding rules were deleted on another of your computers`,
          `Their tunnels here stopped: ${gone.map(ruleName).join(", ")}.`,
        );
    },

    async reconcile() {
      let running: string[];
      try {
        running = await invoke<string[]>("forward_list");
      } catch {
        return;
      }
      const on = new Set(running);
      set((s) => ({
        forwards: s.forwards.map((f) =>
          on.has(f.id) ? { ...f, status: "active" } : f.status === "active" ? { ...f, status: "idle" } : f,
        ),
      }));
    },

    async startForward(id) {
      const rule = get().forwards.find((f) => f.id === id);
      if (!rule) return;
      get().setStatus(id, "connecting");
      set((s) => ({ errors: without(s.errors, id), notes: without(s.notes, id) }));
      try {
        await invoke("forward_start", {
          id,
          hostId: rule.hostId,
          workspaceId: rule.workspaceId ?? null,
          kind: rule.kind,
          spec: rule.spec,
        });
        get().setStatus(id, "active");
      } catch (e) {
        failed(id, String(e));
      }
    },

    async stopForward(id) {
      await invoke("forward_stop", { id }).catch(() => undefined);
      get().setStatus(id, "idle");
      set((s) => ({ errors: without(s.errors, id), notes: without(s.notes, id) }));
    },

    async stopAll() {
      await Promise.all(get().forwards.filter((f) => f.status === "active").map((f) => get().stopForward(f.id)));
    },

    exited(id, error) {
      if (!get().forwards.some((f) => f.id === id)) return;
      if (error) failed(id, error);
      else {
        get().setStatus(id, "idle");
        set((s) => ({ notes: without(s.notes, id) }));
      }
    },

    noted(id, note) {
      if (get().forwards.some((f) => f.id === id)) set((s) => ({ notes: { ...s.notes, [id]: note } }));
    },

    setStatus(id, status) {
      set((s) => ({ forwards: s.forwards.map((f) => (f.id === id ? { ...f, status } : f)) }));
    },

    dropForHosts(hostIds) {
      const drop = new Set(hostIds);
      const kept = get().forwards.filter((f) => !drop.has(f.hostId));
      if (kept.length === get().forwards.length) return;
      set({ forwards: kept });
      persist();
    },

    requestNew(hostId) {
      set({ newFor: hostId });
      useView.getState().setView("ports");
    },
    clearNewRequest() {
      set({ newFor: null });
    },
  };
});
