// The account part of Settings: who is signed in and how, signing out, and reporting a problem.
import { useState } from "react";
import { useAccount } from "./accountStore";
import { ReportDialog } from "./ReportDialog";
import { request } from "../common/confirm";

const METHODS: Record<string, string> = {
  password: "Email & password",
  google: "Google",
  github: "GitHub",
  magic: "Email code",
};

export function methodLabel(method: string): string {
  return METHODS[method] ?? method;
}

export async function confirmSignOut(): Promise<void> {
  const ok = await request({
    title: "Sign out of Caldrow?",
    message: "This closes every running terminal and agent in all workspaces. You'll need to sign in again to return.",
    confirmLabel: "Sign out",
    danger: true,
  });
  if (ok) await useAccount.getState().logout();
}

export function AccountSection() {
  const user = useAccount((s) => s.user);
  const [reporting, setReporting] = useState(false);
  return (
    <section className="account-section" data-testid="account-section">
      <h2>Account</h2>
      <div className="account-row">
        <div>
          <div className="account-row-title" data-testid="account-who">
            {user?.name || user?.email || "Not signed in"}
          </div>
          {user && (
            <div className="account-row-text">
              {user.name ? `${user.email} · ` : ""}
              {methodLabel(user.method)}
            </div>
          )}
        </div>
      </div>
      <div className="account-row">
        <div>
          <div className="account-row-title">Sign out</div>
          <div className="account-row-text">Closes every terminal and agent in all workspaces.</div>
        </div>
        <button className="account-button is-danger" onClick={() => void confirmSignOut()} data-testid="account-sign-out">
          Sign out…
        </button>
      </div>
      <p className="account-note">Your session is kept in the keyring, not in the app's storage.</p>
      <h2 className="account-help">Help</h2>
      <div className="account-row">
        <div>
          <div className="account-row-title">Report a problem</div>
          <div className="account-row-text">A bug, an idea, anything in your way — it goes to the Caldrow team, who read every report.</div>
        </div>
        <button className="account-button" onClick={() => setReporting(true)} data-testid="account-report">
          Report…
        </button>
      </div>
      {reporting && <ReportDialog onClose={() => setReporting(false)} />}
    </section>
  );
}
