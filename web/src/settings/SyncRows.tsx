// The sync rows of Settings → Account: which workspaces travel, and the host sync switch.
import { useEffect, useState } from "react";
import { commands } from "../ipc/commands";
import { Switch } from "../common/controls";
import { toast } from "../common/toasts";
import { errorText } from "../ipc/errors";
import { useHosts } from "../state/hostsStore";
import { platformText } from "../lib/keymap";
import { RemovedHereList, useWorkspaceSyncLine } from "./RemovedHere";
import { requestSync, useLiveSync, useSyncClock } from "../state/syncRuns";
import { useHostSync } from "../sync/hostSyncStore";
import "../sync/sync.css";

export function hostSyncLine(enabled: boolean, synced: number, local: number): string {
  if (!enabled) return platformText("Off on this Mac — your hosts stay here, and other Macs' hosts don't come in.");
  const tail = platformText(". Passwords and keys never leave this Mac.");
  if (synced + local === 0) return platformText("Hosts you add show on your other Macs signed in to this account") + tail;
  const count = `${synced}${synced === 1 ? " host syncs" : " hosts sync"}`;
  return count + (local !== 0 ? platformText(` · ${local} only on this Mac`) : "") + tail;
}

export function LiveNote() {
  const live = useLiveSync((s) => s.live);
  return (
    <span className={`sync-live${live ? " is-live" : ""}`} data-testid="sync-live">
      {live ? "Live" : "Syncs every 30 s"}
    </span>
  );
}

// After a switch of account nothing of this computer is pushed until the user chooses.
function SwitchQuestion() {
  const [held, setHeld] = useState(false);
  const [busy, setBusy] = useState(false);
  useEffect(() => {
    commands
      .syncHoldStatus()
      .then((s) => setHeld(s?.held === true))
      .catch(() => undefined);
  }, []);
  if (!held) return null;
  const choose = async (share: boolean) => {
    setBusy(true);
    try {
      await commands.syncHoldResolve(share);
      setHeld(false);
      void requestSync();
    } catch (error) {
      toast.error("Couldn't change what syncs", errorText(error));
    } finally {
      setBusy(false);
    }
  };
  return (
    <div className="sync-hold" data-testid="sync-hold">
      <span className="ws-hint">
        {platformText("This Mac's shared workspaces and hosts came from the account you used before. Share them with this account too?")}
      </span>
      <div className="sync-hold-actions">
        <button type="button" className="quiet-lib-btn" disabled={busy} onClick={() => void choose(true)} data-testid="sync-hold-share">
          Share them
        </button>
        <button type="button" className="quiet-lib-btn" disabled={busy} onClick={() => void choose(false)} data-testid="sync-hold-keep">
          {platformText("Keep them on this Mac")}
        </button>
      </div>
    </div>
  );
}

// A clock off by more than clocks drift: newer-wins may keep the wrong change.
function ClockNotice() {
  const notice = useSyncClock((s) => s.notice);
  if (!notice) return null;
  return (
    <span className="sync-clock" role="status" data-testid="sync-clock">
      {notice}
    </span>
  );
}

// The workspace sync row's description: the line, then what asks for a choice, if anything.
export function WorkspaceSyncDetails() {
  return (
    <div className="sync-details" data-testid="sync-workspaces">
      <span>{useWorkspaceSyncLine()}</span>
      <ClockNotice />
      <SwitchQuestion />
      <RemovedHereList />
    </div>
  );
}

export function HostSyncSwitch() {
  const enabled = useHostSync((s) => s.enabled);
  const busy = useHostSync((s) => s.busy);
  useEffect(() => void useHostSync.getState().load(), []);
  const flip = async (on: boolean) => {
    try {
      await useHostSync.getState().setEnabled(on);
    } catch (error) {
      toast.error(on ? "Couldn't turn host sync on" : "Couldn't turn host sync off", errorText(error));
    }
  };
  return <Switch checked={enabled} disabled={busy} onChange={(on) => void flip(on)} label="Hosts sync" testId="switch-hostSync" />;
}

export function useHostSyncLine(): string {
  const enabled = useHostSync((s) => s.enabled);
  const hosts = useHosts((s) => s.hosts);
  const local = hosts.filter((h) => h.syncLocal).length;
  return hostSyncLine(enabled, hosts.length - local, local);
}
