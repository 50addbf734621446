// A session's folder as the page knows it: read when its shell reports a move (OSC 7), and every
// few seconds while the session has the focus (a shell that doesn't report it moves all the same).
// The other sessions keep no timer, so an idle window stays asleep.
import { commands } from "../ipc/commands";
import { every } from "../lib/pageClock";
import { useWorkspaceState } from "../state/workspaceState";

const CWD_PERIOD = 10_000;

/** Reads the session's folder from the back end into the workspace's state. */
export function readFolder(id: string, alive: () => boolean): void {
  commands
    .ptyCwd(id)
    .then((cwd) => {
      if (alive() && typeof cwd === "string" && cwd) useWorkspaceState.getState().setSessionCwd(id, cwd);
    })
    .catch(() => undefined);
}

export class FolderFollower {
  private stop: (() => void) | null = null;

  constructor(
    private readonly id: string,
    private readonly alive: () => boolean,
  ) {}

  /** Reads the folder every few seconds while `focused`, else not at all. */
  follow(focused: boolean): void {
    if (focused === !!this.stop) return;
    this.stop?.();
    this.stop = null;
    if (!focused) return;
    this.stop = every(CWD_PERIOD, () => readFolder(this.id, this.alive));
  }
}
