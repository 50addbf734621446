// Short notices: a store of toasts in arrival order with timers that pause while the user looks at them.
import { create } from "zustand";

export type ToastKind = "info" | "success" | "warning" | "error";

export interface Toast {
  id: string;
  kind: ToastKind;
  title: string;
  body?: string;
  createdAt: number;
  duration: number;
  action?: { label: string; run: () => void };
}

export type ToastInput = Omit<Toast, "id" | "createdAt" | "duration"> & { duration?: number };

interface TimerRecord {
  endsAt: number;
  left: number;
  timer: ReturnType<typeof setTimeout> | null;
}

interface ToastStore {
  toasts: Toast[];
  held: boolean;
  push(t: ToastInput): string;
  dismiss(id: string): void;
  update(id: string, fields: Partial<Omit<Toast, "id">>): void;
  clear(): void;
  pause(): void;
  resume(): void;
}

const timers = new Map<string, TimerRecord>();
let counter = 0;

function startTimer(id: string, ms: number): void {
  const rec: TimerRecord = { endsAt: Date.now() + ms, left: ms, timer: null };
  rec.timer = setTimeout(() => useToasts.getState().dismiss(id), ms);
  timers.set(id, rec);
}

export const useToasts = create<ToastStore>()((set, get) => ({
  toasts: [],
  held: false,
  push(input) {
    const id = `t-${Date.now().toString(36)}-${++counter}`;
    const duration = input.duration ?? (input.kind === "error" ? 5000 : 3000);
    const toast: Toast = { ...input, id, createdAt: Date.now(), duration };
    set((s) => ({ toasts: [...s.toasts, toast] }));
    if (duration > 0) {
      if (get().held) timers.set(id, { endsAt: Date.now() + duration, left: duration, timer: null });
      else startTimer(id, duration);
    }
    return id;
  },
  dismiss(id) {
    const rec = timers.get(id);
    if (rec?.timer) clearTimeout(rec.timer);
    timers.delete(id);
    set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }));
    if (get().toasts.length === 0 && get().held) get().resume();
  },
  update(id, fields) {
    set((s) => ({ toasts: s.toasts.map((t) => (t.id === id ? { ...t, ...fields } : t)) }));
  },
  clear() {
    for (const rec of timers.values()) if (rec.timer) clearTimeout(rec.timer);
    timers.clear();
    set({ toasts: [], held: false });
  },
  pause() {
    if (get().held) return;
    const now = Date.now();
    for (const rec of timers.values()) {
      if (rec.timer) clearTimeout(rec.timer);
      rec.timer = null;
      rec.left = Math.max(0, rec.endsAt - now);
    }
    set({ held: true });
  },
  resume() {
    if (!get().held) return;
    set({ held: false });
    for (const [id, rec] of [...timers.entries()]) startTimer(id, Math.max(rec.left, 1500));
  },
}));

/** Fraction of a toast's time that is left, for its progress bar. */
export function toastTimeLeft(id: string): { left: number; running: boolean } | null {
  const rec = timers.get(id);
  if (!rec) return null;
  return rec.timer ? { left: Math.max(0, rec.endsAt - Date.now()), running: true } : { left: rec.left, running: false };
}

function shortcut(kind: ToastKind) {
  return (title: string, body?: string, extra: Partial<ToastInput> = {}) =>
    useToasts.getState().push({ kind, title, body, ...extra });
}

export const toast = {
  info: shortcut("info"),
  success: shortcut("success"),
  warning: shortcut("warning"),
  error: shortcut("error"),
  push: (t: ToastInput) => useToasts.getState().push(t),
  dismiss: (id: string) => useToasts.getState().dismiss(id),
  update: (id: string, fields: Partial<Omit<Toast, "id">>) => useToasts.getState().update(id, fields),
};

// The notices for the window's developer tools and the end-to-end tests, which put up notices of
// any length and number to see how the window holds them.
declare global {
  interface Window {
    __caldrowToasts?: { push: (t: ToastInput) => string; clear: () => void };
  }
}
window.__caldrowToasts = { push: toast.push, clear: () => useToasts.getState().clear() };
