// A terminal's session started, or taken over: the saved scrollback is asked for first (the back
// end reads it before the new session writes any), and the session is made meanwhile rather than
// one round trip later: its output, like that of a session left running before a reload, is held
// back until the replay is over, so it lands after it. `pty_create` waits for the fitted-grid gate
// (sessionGrid.ts): a terminal on screen starts its session at the grid it shows (the shell the
// window opened on, started before the page, is told no other); one out of sight at the grid it
// would show at. A session that ran on while the page's web process was replaced is taken over as it
// runs: its program is not starting, so nothing is typed into it and a remote login counts as
// connected. A remote login is made again when the user asks it to reconnect.
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { newLaunchToken } from "../lib/ids";
import { useSettings } from "../state/settings";
import { useWorkspaceState } from "../state/workspaceState";
import { useConnectionStatus, useTerminalPresence } from "../state/terminalStores";
import { startCommandFor } from "./terminalLogic";
import { resumeRunning } from "./watchers";
import type { Grid } from "./scrollbackGrid";
import type { Live } from "./live";
import type { SessionGrid } from "./sessionGrid";
import type { ScrollbackRestore } from "./scrollbackRestore";
import type { SessionOutput } from "./sessionOutput";
import type { RemoteConnection } from "./remoteConnection";
import type { StartingShell } from "./startingShell";

const START_COMMAND_DELAY = 600;
const OLD_EXIT_WAIT = 2_000;

export interface StartParts {
  grid: SessionGrid;
  restore: ScrollbackRestore;
  output: SessionOutput;
  /** A session started by argument vector: its connection. */
  remote: RemoteConnection | null;
  startingShell: StartingShell;
  props(): { initialCwd?: string | null; startCommand?: string | null; hasChat?: boolean; active?: boolean };
}

export class SessionStart {
  private token: string | null = null;
  // The session ran on under a page that is gone, and this view took it over.
  private resumed = false;
  // While a session left from before a reload is ended: its exit notice, which must not end this view.
  private swallowExit: (() => void) | null = null;
  // The size the session was last created with: a resize while pty_create runs is not sent (there
  // is no session to take it yet), so the latest size follows once the session exists.
  private createdSize: Grid = { cols: 0, rows: 0 };
  private readonly timers: ReturnType<typeof setTimeout>[] = [];

  constructor(
    private readonly id: string,
    private readonly workspaceId: string,
    private readonly argv: string[] | null,
    private readonly live: Live,
    private readonly parts: StartParts,
  ) {}

  /** The launch token the session's shell was started with (typing an agent's name opens its chat). */
  get launchToken(): string | null {
    return this.token;
  }

  /** The session's end was asked for by the view itself (answered, it is not shown). */
  exitExpected(): boolean {
    if (!this.swallowExit) return false;
    this.swallowExit();
    return true;
  }

  /** Replays the saved scrollback and starts the session. */
  begin(): void {
    void this.run();
  }

  /** Makes the session again whenever the user asks a remote login to reconnect; answers the remover. */
  followReconnects(): () => void {
    const { id } = this;
    return useConnectionStatus.subscribe((s, prev) => {
      const remote = this.parts.remote;
      if (!remote || s.reconnectNonce[id] === prev.reconnectNonce[id] || s.reconnectNonce[id] === undefined) return;
      remote.connecting();
      this.parts.output.write("\r\n\x1b[2m— reconnecting —\x1b[0m\r\n");
      this.create(null)
        .then(() => {
          this.sessionCreated();
          remote.sessionMade();
        })
        .catch((error) => remote.failed(errorText(error)));
    });
  }

  dispose(): void {
    for (const t of this.timers) clearTimeout(t);
  }

  private async run(): Promise<void> {
    const { id, live, parts } = this;
    try {
      await parts.output.ready;
    } catch {
      // Without events the terminal still starts; output shows once the bus subscribes again.
    }
    if (!live.alive) return;
    parts.restore.begin();
    const saved = commands.ptyLoadScrollback(id);
    parts.remote?.connecting();
    const token = this.argv || !useSettings.getState().claudeOpensChat ? null : newLaunchToken();
    this.token = token;
    const made = (async () => {
      try {
        await this.create(token);
      } catch (error) {
        if (!errorText(error).startsWith("session already exists")) throw error;
        await this.replaceLeftover(token);
      }
    })();
    // Its failure is read after the replay.
    made.catch(() => undefined);
    let shown: Uint8Array | null = null;
    try {
      const bytes = await saved;
      if (live.alive && Array.isArray(bytes) && bytes.length > 0) await parts.restore.replay((shown = Uint8Array.from(bytes)));
    } catch {
      // No saved scrollback.
    }
    parts.restore.end();
    try {
      await made;
    } catch (error) {
      const text = errorText(error);
      if (!live.alive) return;
      parts.remote?.failed(text);
      parts.startingShell.mark();
      live.term.write(`\r\n\x1b[31mfailed to spawn pty: ${text}\x1b[0m\r\n`);
      return;
    }
    if (!live.alive) {
      commands.ptyKill(id).catch(() => undefined);
      return;
    }
    this.sessionCreated();
    if (this.resumed) {
      parts.startingShell.mark();
      parts.remote?.resumed(shown);
      resumeRunning(id, shown);
    } else if (parts.remote) parts.remote.sessionMade();
    else {
      const p = parts.props();
      const ws = useWorkspaceState.getState().workspaces.find((w) => w.id === this.workspaceId);
      const cmd = startCommandFor(p.startCommand, ws?.autoStartCommand, !!p.hasChat);
      if (cmd) {
        this.timers.push(
          setTimeout(() => {
            if (live.alive) commands.ptyWrite(id, `${cmd}\r`).catch(() => undefined);
          }, START_COMMAND_DELAY),
        );
      }
    }
  }

  private async create(token: string | null): Promise<void> {
    const { grid } = this.parts;
    if (!grid.isSettled()) await grid.settled();
    if (!this.live.alive) return;
    this.createdSize = grid.startGrid();
    const answer = await commands.ptyCreate({
      id: this.id,
      ...this.createdSize,
      workspaceId: this.workspaceId,
      cwd: this.parts.props().initialCwd ?? null,
      argv: this.argv,
      launchToken: token,
    });
    // Taken over: the terminal a start opens on, started before this view, or one that ran on
    // while the page was replaced; its shell has a launch token of its own.
    if (answer && typeof answer === "object" && "launchToken" in answer) {
      this.token = answer.launchToken;
      this.resumed = answer.resumed === true;
    }
  }

  private sessionCreated(): void {
    useTerminalPresence.getState().setPty(this.id, true);
    // Made out of sight: what the view told the back end before the session existed went nowhere.
    if (this.parts.props().active === false) commands.ptyOnScreen(this.id, false).catch(() => undefined);
    this.live.queue.open();
    this.parts.grid.sessionMade(this.createdSize);
  }

  // A session of the same id may still live in the back end, left by this window before a reload:
  // end it (waiting for its exit notice) and start afresh, its scrollback, just replayed, kept for
  // the new session to follow.
  private async replaceLeftover(token: string | null): Promise<void> {
    const exited = new Promise<void>((resolve) => {
      const t = setTimeout(resolve, OLD_EXIT_WAIT);
      this.swallowExit = () => {
        clearTimeout(t);
        resolve();
      };
    });
    await commands.ptyKillKeepingScrollback(this.id).catch(() => undefined);
    await exited;
    this.swallowExit = null;
    if (!this.live.alive) return;
    await this.create(token);
  }
}
