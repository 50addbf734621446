// A plain shell terminal on screen with the keyboard is the one the next start opens on: its shell
// is started with the program (startTerminal.ts). One that runs a command of its own, an ssh session
// or an agent's chat is not: keys typed ahead take the page's way to it.
import { useEffect, type RefObject } from "react";
import { useWorkspaceState } from "../state/workspaceState";
import { startCommandFor } from "./terminalLogic";
import type { Live } from "./live";

export interface ClaimProps {
  workspaceId: string;
  active: boolean;
  focused?: boolean;
  initialCwd?: string | null;
  argv?: string[] | null;
  startCommand?: string | null;
  hasChat?: boolean;
}

export function useStartClaim(live: RefObject<Live | null>, props: ClaimProps): void {
  const ws = useWorkspaceState((s) => s.workspaces.find((w) => w.id === props.workspaceId));
  const plainShell = !props.argv?.length && !props.hasChat && !startCommandFor(props.startCommand, ws?.autoStartCommand, false);
  useEffect(() => {
    const record = live.current?.startRecord;
    if (!record || !props.active || props.focused === false || !plainShell) return;
    record.claim();
    return () => record.release();
  }, [live, props.active, props.focused, plainShell]);
  useEffect(() => {
    live.current?.startRecord.changed();
  }, [live, props.initialCwd]);
}
