// Host changes a coding agent proposes: each waits, one at a time, for the user to save, accept
// or decline it, and is answered exactly once (or by its time-out, or when the chat stops).
import { create } from "zustand";
import type { Host } from "../state/hostModel";
import type { HostDraft } from "./hostForm";

export type ProposalAnswer = { ok: true; host?: Host } | { ok: false; why: "declined" | "cancelled" | "timeout" };

interface AskBase {
  summary: string;
  chatId: string;
  rpcId: string | null;
  workspace: string;
}

export type HostAsk = AskBase &
  (
    | { kind: "editor"; mode: "add" | "update"; host: Host | null; draft: HostDraft; changed: string[]; droppedPassword: boolean }
    | { kind: "confirm"; title: string; message: string; items?: string[]; confirmLabel: string; danger?: boolean }
  );

export type Ask = HostAsk & { id: string };

export const useProposals = create<{ current: Ask | null; queue: Ask[] }>()(() => ({ current: null, queue: [] }));

const pending = new Map<string, { resolve: (a: ProposalAnswer) => void; timer: ReturnType<typeof setTimeout> }>();
const waits = new Set<{ chatId: string; rpcId: string | null; cancel: () => void }>();
let counter = 0;

export const PROPOSAL_TIMEOUT_MS = 30 * 60_000;

export function askHostProposal(ask: HostAsk, timeoutMs = PROPOSAL_TIMEOUT_MS): Promise<ProposalAnswer> {
  const full = { ...ask, id: `ha-${++counter}` } as Ask;
  return new Promise((resolve) => {
    const timer = setTimeout(() => answerHostProposal(full.id, { ok: false, why: "timeout" }), timeoutMs);
    pending.set(full.id, { resolve, timer });
    const s = useProposals.getState();
    if (!s.current) useProposals.setState({ current: full });
    else useProposals.setState({ queue: [...s.queue, full] });
  });
}

export function answerHostProposal(id: string, answer: ProposalAnswer): void {
  const p = pending.get(id);
  if (!p) return;
  clearTimeout(p.timer);
  pending.delete(id);
  const s = useProposals.getState();
  if (s.current?.id === id) {
    const [next, ...rest] = s.queue;
    useProposals.setState({ current: next ?? null, queue: rest });
  } else useProposals.setState({ queue: s.queue.filter((a) => a.id !== id) });
  p.resolve(answer);
}

const matches = (a: { chatId: string; rpcId: string | null }, chatId: string, rpcId?: string | null) =>
  a.chatId === chatId && (rpcId == null || a.rpcId === rpcId);

export function cancelHostProposals(chatId: string, rpcId?: string | null): void {
  const s = useProposals.getState();
  for (const a of [s.current, ...s.queue]) if (a && matches(a, chatId, rpcId)) answerHostProposal(a.id, { ok: false, why: "cancelled" });
  for (const w of [...waits])
    if (matches(w, chatId, rpcId)) {
      waits.delete(w);
      w.cancel();
    }
}

export function registerProposalWait(chatId: string, rpcId: string | null, cancel: () => void): () => void {
  const w = { chatId, rpcId, cancel };
  waits.add(w);
  return () => void waits.delete(w);
}

export function pendingHostProposals(chatId: string): number {
  const s = useProposals.getState();
  return [s.current, ...s.queue].filter((a) => a && a.chatId === chatId).length;
}
