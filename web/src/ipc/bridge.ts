// The one door to the back end: everything the page asks of it goes through here.

export type Unlisten = () => void;

export interface InvokeOptions {
  /** Sent at once (with the calls made before it) rather than at the end of the page's turn. */
  immediate?: boolean;
}

interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>, options?: InvokeOptions): Promise<unknown>;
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

export function invoke<T>(cmd: string, args: Record<string, unknown> = {}, options?: InvokeOptions): Promise<T> {
  try {
    const shell = bridge();
    return (options ? shell.invoke(cmd, args, options) : shell.invoke(cmd, args)) as Promise<T>;
  } catch (error) {
    return Promise.reject(error instanceof Error ? error.message : String(error));
  }
}

export function listen<T>(event: string, cb: (payload: T) => void): Unlisten {
  return bridge().listen(event, (payload) => cb(payload as T));
}
