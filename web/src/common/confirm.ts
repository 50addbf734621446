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
  returnFocus: HTMLElement | null;
  answer(id: string, a: ConfirmAnswer): void;
}

let counter = 0;

export const useConfirm = create<ConfirmStore>()((set, get) => ({
  current: null,
  queue: [],
  returnFocus: null,
  answer(id, a) {
    const cur = get().current;
    if (!cur || cur.id !== id) return;
    cur.resolve(a);
    const [next, ...rest] = get().queue;
    set({ current: next ?? null, queue: rest });
    if (!next) {
      const el = get().returnFocus;
      set({ returnFocus: null });
      // Once the dialog is gone: until then its trap keeps the rest of the page inert, and an inert
      // element refuses the focus.
      if (el) requestAnimationFrame(() => el.isConnected && el.getClientRects().length > 0 && el.focus());
    }
  },
}));

export function ask(req: ConfirmRequest): Promise<ConfirmAnswer> {
  return new Promise((resolve) => {
    const p: Pending = { ...req, id: `c-${Date.now().toString(36)}-${++counter}`, resolve };
    const s = useConfirm.getState();
    if (!s.current) {
      const active = document.activeElement;
      useConfirm.setState({ current: p, returnFocus: active instanceof HTMLElement ? active : null });
    } else useConfirm.setState({ queue: [...s.queue, p] });
  });
}

export function request(req: ConfirmRequest): Promise<boolean> {
  return ask(req).then((a) => a === "confirm");
}
