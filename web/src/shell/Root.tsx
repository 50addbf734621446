// The top of the page: splash until the account check is done, then the screens.
import { useEffect } from "react";
import { useAccount } from "../account/accountStore";
import { ToastHost } from "../common/ToastHost";
import { AppShell } from "./AppShell";
import { DragRegion } from "./DragRegion";

function Splash() {
  return (
    <DragRegion className="splash" testId="splash">
      <span className="spinner" aria-label="Loading" role="status" />
    </DragRegion>
  );
}

function SignInPending() {
  // The sign-in and name screens belong to the account views; until they land this screen says so.
  return (
    <div className="signin-screen" data-testid="signin-screen">
      <DragRegion className="signin-drag" />
      <h1>Sign in to Caldrow</h1>
      <p>Signing in isn't available in this build yet.</p>
    </div>
  );
}

export function Root() {
  const booted = useAccount((s) => s.booted);
  const available = useAccount((s) => s.available);
  const user = useAccount((s) => s.user);
  useEffect(() => void useAccount.getState().bootstrap(), []);
  let screen;
  if (!booted) screen = <Splash />;
  else if (available && !user) screen = <SignInPending />;
  else screen = <AppShell />;
  return (
    <>
      {screen}
      <ToastHost />
    </>
  );
}
