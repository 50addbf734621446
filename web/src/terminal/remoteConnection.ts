// A session started by argument vector (a remote login), as the page shows its connection:
// connecting until its first output, closed after CONNECT_TIMEOUT_MS without any, and closed with
// what it printed last (and whether it had logged in) when it ends.
import { commands } from "../ipc/commands";
import { useConnectionStatus } from "../state/terminalStores";
import { loginDetected } from "./terminalLogic";

export const CONNECT_TIMEOUT_MS = 60_000;
export const CONNECT_TIMEOUT_TEXT = "Connection timed out — no response from the host after 60 seconds.";

export class RemoteConnection {
  private recent = "";
  private loggedIn = false;
  private connected = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private readonly decoder = new TextDecoder();

  constructor(private readonly id: string) {}

  /** A connection begins (the first, or a reconnection). */
  connecting(): void {
    this.connected = false;
    this.recent = "";
    this.loggedIn = false;
    this.stopTimer();
    useConnectionStatus.getState().setConnecting(this.id);
  }

  /** The session exists: it is closed unless it prints within CONNECT_TIMEOUT_MS. */
  sessionMade(): void {
    this.stopTimer();
    this.timer = setTimeout(() => {
      if (this.connected) return;
      commands.ptyKill(this.id).catch(() => undefined);
      useConnectionStatus.getState().setClosed(this.id, CONNECT_TIMEOUT_TEXT);
    }, CONNECT_TIMEOUT_MS);
  }

  output(bytes: Uint8Array): void {
    const text = this.decoder.decode(bytes, { stream: true });
    const signedIn = !this.loggedIn && loginDetected(this.recent.slice(-64) + text);
    if (signedIn) this.loggedIn = true;
    this.recent = (this.recent + text).slice(-2000);
    if (!this.connected) {
      this.connected = true;
      this.stopTimer();
      useConnectionStatus.getState().markConnected(this.id);
    }
    if (signedIn) useConnectionStatus.getState().markLoggedIn(this.id);
  }

  ended(): void {
    this.stopTimer();
    useConnectionStatus.getState().setClosed(this.id, this.recent, this.loggedIn);
  }

  /** The session could not be made. */
  failed(text: string): void {
    useConnectionStatus.getState().setClosed(this.id, text);
  }

  dispose(): void {
    this.stopTimer();
  }

  private stopTimer(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
