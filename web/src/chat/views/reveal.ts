// Requests to show a passage in a chat view, from the past-chat search: kept per chat until its view
// finds the block, and dropped 20 s after they were asked for when it never does.
import { create } from "zustand";

export interface RevealRequest {
  role: "user" | "assistant" | "tool";
  uuid: string | null;
  words: string[];
  at: number;
}

export const REVEAL_GIVE_UP_MS = 20_000;

interface RevealStore {
  pending: Record<string, RevealRequest>;
  request(sessionId: string, r: RevealRequest): void;
  done(sessionId: string): void;
}

export const useReveal = create<RevealStore>()((set) => ({
  pending: {},
  request(sessionId, r) {
    set((s) => ({ pending: { ...s.pending, [sessionId]: r } }));
    setTimeout(() => {
      set((s) => (s.pending[sessionId] === r ? { pending: Object.fromEntries(Object.entries(s.pending).filter(([k]) => k !== sessionId)) } : s));
    }, REVEAL_GIVE_UP_MS);
  },
  done(sessionId) {
    set((s) => ({ pending: Object.fromEntries(Object.entries(s.pending).filter(([k]) => k !== sessionId)) }));
  },
}));
