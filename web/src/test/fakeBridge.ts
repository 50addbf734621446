// A stand-in for the shell's bridge global in tests: commands answered by per-test handlers.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

export interface FakeBridge {
  handlers: Record<string, Handler>;
  calls: [string, Record<string, unknown>][];
  emit(event: string, payload: unknown): void;
  callsOf(cmd: string): Record<string, unknown>[];
}

export function installFakeBridge(handlers: Record<string, Handler> = {}): FakeBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const fake: FakeBridge = {
    handlers,
    calls: [],
    emit(event, payload) {
      for (const cb of listeners.get(event) ?? []) cb(payload);
    },
    callsOf(cmd) {
      return fake.calls.filter((c) => c[0] === cmd).map((c) => c[1]);
    },
  };
  window.__CALDROW__ = {
    invoke: vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
      fake.calls.push([cmd, args]);
      const h = fake.handlers[cmd];
      if (!h) throw `Command ${cmd} not found`;
      return h(args);
    }),
    listen: (event: string, cb: (p: unknown) => void) => {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(cb);
      return () => listeners.get(event)!.delete(cb);
    },
  };
  return fake;
}
