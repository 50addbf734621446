// The top of the page: splash until the account check is done, then the screens.
import { useEffect } from "react";
import { useAccount } from "../account/accountStore";
import { NameScreen } from "../account/NameScreen";
import { SignInScreen } from "../account/SignInScreen";
import { ToastHost } from "../common/ToastHost";
import { startSync } from "../sync/startSync";
import { useSyncActive } from "../sync/syncActive";
import { AppShell } from "./AppShell";
import { DragRegion } from "../common/DragRegion";

function Splash() {
  return (
    <DragRegion className="splash" testId="splash">
      <span className="spinner" aria-label="Loading" role="status" />
    </DragRegion>
  );
}

export function Root() {
  const booted = useAccount((s) => s.booted);
  const available = useAccount((s) => s.available);
  const user = useAccount((s) => s.user);
  const askName = useAccount((s) => s.askName);
  useEffect(() => void useAccount.getState().bootstrap(), []);
  const syncing = useSyncActive();
  useEffect(() => (syncing ? startSync() : undefined), [syncing]);
  let screen;
  if (!booted) screen = <Splash />;
  else if (available && !user) screen = <SignInScreen />;
  else if (available && askName) screen = <NameScreen />;
  else screen = <AppShell />;
  return (
    <>
      {screen}
      <ToastHost />
    </>
  );
}
