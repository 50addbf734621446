// The one confirm dialog: requests are shown one at a time, the rest wait in a queue.
import { create } from "zustand";

export interface ConfirmRequest {
  title: string;
  message?: string;
  items?: string[];
  confirmLabel?: string;
  cancelLabel?: string;
  altLabel?: string;
  danger?: boolean;
}

export type ConfirmAnswer = "confirm" | "cancel" | "alt";

interface Pending extends ConfirmRequest {
  id: string;
  resolve: (a: ConfirmAnswer) => void;
}

interface ConfirmStore {
  current: Pending | null;
  queue: Pending[];
  answer(id: string, a: ConfirmAnswer): void;
}

let counter = 0;

export const useConfirm = create<ConfirmStore>()((set, get) => ({
  current: null,
  queue: [],
  answer(id, a) {
    const cur = get().current;
    if (!cur || cur.id !== id) return;
    cur.resolve(a);
    const [next, ...rest] = get().queue;
    set({ current: next ?? null, queue: rest });
  },
}));

export function ask(req: ConfirmRequest): Promise<ConfirmAnswer> {
  return new Promise((resolve) => {
    const p: Pending = { ...req, id: `c-${Date.now().toString(36)}-${++counter}`, resolve };
    const s = useConfirm.getState();
    if (!s.current) useConfirm.setState({ current: p });
    else useConfirm.setState({ queue: [...s.queue, p] });
  });
}

export function request(req: ConfirmRequest): Promise<boolean> {
  return ask(req).then((a) => a === "confirm");
}
