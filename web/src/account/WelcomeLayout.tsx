// The welcome layout of the account screens: a picture side and the form side.
import type { ReactNode } from "react";
import { invoke } from "../ipc/bridge";
import { toast } from "../common/toasts";
import { DragRegion } from "../common/DragRegion";

/** The host of the service's web site: the reset e-mail's link and the legal pages live there. */
export const SITE_HOST = "caldrow.app";

function openSite(path: string) {
  invoke("plugin:opener|open_url", { url: `https://${SITE_HOST}${path}` }).catch(() => toast.error("Couldn't open your browser."));
}

function Picture() {
  // Panes of a quiet workspace: a terminal, an agent and a server, drawn in the page's own colours.
  return (
    <svg className="welcome-art" viewBox="0 0 320 220" aria-hidden="true">
      <rect x="10" y="14" width="190" height="128" rx="14" className="welcome-pane" />
      <rect x="120" y="78" width="190" height="128" rx="14" className="welcome-pane is-front" />
      <circle cx="30" cy="34" r="4" className="welcome-dot" />
      <rect x="28" y="56" width="86" height="7" rx="3.5" className="welcome-line" />
      <rect x="28" y="72" width="120" height="7" rx="3.5" className="welcome-line is-dim" />
      <rect x="28" y="88" width="64" height="7" rx="3.5" className="welcome-line is-dim" />
      <rect x="140" y="100" width="24" height="7" rx="3.5" className="welcome-line is-accent" />
      <rect x="170" y="100" width="92" height="7" rx="3.5" className="welcome-line" />
      <rect x="140" y="118" width="140" height="7" rx="3.5" className="welcome-line is-dim" />
      <rect x="140" y="136" width="110" height="7" rx="3.5" className="welcome-line is-dim" />
      <rect x="140" y="170" width="150" height="20" rx="10" className="welcome-input" />
    </svg>
  );
}

export function WelcomeLayout({ children, testId }: { children: ReactNode; testId: string }) {
  return (
    <div className="welcome" data-testid={testId}>
      <DragRegion className="welcome-drag" />
      <aside className="welcome-side">
        <Picture />
        <p className="welcome-caption">Your agents, your terminals and your servers — one quiet place for every project.</p>
      </aside>
      <main className="welcome-main">
        <div className="welcome-form">{children}</div>
        <p className="welcome-legal">
          By continuing you agree to the Caldrow{" "}
          <a href="#terms" onClick={(e) => (e.preventDefault(), openSite("/terms"))}>
            Terms
          </a>{" "}
          and{" "}
          <a href="#privacy" onClick={(e) => (e.preventDefault(), openSite("/privacy"))}>
            Privacy Policy
          </a>
          .
        </p>
      </main>
    </div>
  );
}

export function Busy({ on, children }: { on: boolean; children: ReactNode }) {
  return on ? <span className="spinner is-small" role="status" aria-label="Working" /> : <>{children}</>;
}
