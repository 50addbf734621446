// The one door to the back end: everything the page asks of it goes through here.

export type Unlisten = () => void;

interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): Unlisten;
}

declare global {
  interface Window {
    __CALDROW__?: ShellBridge;
  }
}

function bridge(): ShellBridge {
  const shell = window.__CALDROW__;
  if (!shell) throw new Error("The desktop shell is not available");
  return shell;
}

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  try {
    return bridge().invoke(cmd, args) as Promise<T>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

export function listen<T>(event: string, cb: (payload: T) => void): Unlisten {
  return bridge().listen(event, (payload) => cb(payload as T));
}
