// Why the files view shows no list: no host chosen (or none saved), or the folder couldn't be
// listed, with what helps: signing in with a shell, going back, trying again.
import { platformText as p } from "../lib/keymap";
import { useView } from "../state/shellStores";
import { displayPath } from "./filesModel";
import { probeErrorClass } from "../hosts/hostChecks";

const CHANGED_KEY_TEXT = (host: string) =>
  `${host} presented a different key from the one you trusted before. That's expected after a reinstall — otherwise someone may be intercepting the connection. If you trust the change, forget the old key.`;

export function NoHost({ anyHosts }: { anyHosts: boolean }) {
  return !anyHosts ? (
    <div className="empty">
      <h2>No hosts yet</h2>
      <p className="dim">Add a server on Hosts, then browse, download and upload its files here over SFTP.</p>
      <button className="btn" onClick={() => useView.getState().setView("hosts")}>
        Go to Hosts
      </button>
    </div>
  ) : (
    <div className="empty">
      <h2>Browse a host's files</h2>
      <p className="dim">{p("Pick a host on the left to open its home folder. Download files, drop files from Finder to upload, or open a shell in any folder.")}</p>
    </div>
  );
}

interface FolderErrorProps {
  hostLabel: string;
  path: string;
  error: string;
  /** A password is saved for the host: Files signed in with it. */
  savedPassword: boolean;
  onRetry: () => void;
  onSignIn: () => void;
  /** Forget the host's changed key (after asking), then try again. */
  onTrustKey: () => void;
  /** Back to the folder before, where there is one. */
  onBack: (() => void) | null;
}

export function FolderError({ hostLabel, path, error, savedPassword, onRetry, onSignIn, onTrustKey, onBack }: FolderErrorProps) {
  const tryAgain = (
    <button className="btn" onClick={onRetry}>
      Try again
    </button>
  );
  const keyClass = probeErrorClass(error);
  if (keyClass === "hostkey-unknown")
    return (
      <div className="empty" data-testid="files-error" data-face="hostkey-unknown">
        <h2>{hostLabel}'s key isn't confirmed yet</h2>
        <p className="dim">{error}</p>
        <div className="row">
          <button className="btn primary" onClick={onSignIn}>
            Open shell
          </button>
          {tryAgain}
        </div>
      </div>
    );
  if (keyClass === "hostkey-changed")
    return (
      <div className="empty" data-testid="files-error" data-face="hostkey-changed">
        <h2>{hostLabel}'s host key changed</h2>
        <p className="dim">{CHANGED_KEY_TEXT(hostLabel)}</p>
        <div className="row">
          {tryAgain}
          <button className="btn primary" onClick={onTrustKey}>
            Trust new key…
          </button>
        </div>
      </div>
    );
  if (/needs interactive auth/.test(error) && savedPassword)
    return (
      <div className="empty" data-testid="files-error">
        <h2>{hostLabel} didn't take the saved password</h2>
        <p className="dim">Files signs in with the password saved for this host, and the host refused it. Change it in the host's settings, then try again.</p>
        <div className="row">{tryAgain}</div>
      </div>
    );
  if (/needs interactive auth/.test(error))
    return (
      <div className="empty" data-testid="files-error">
        <h2>{hostLabel} needs you to sign in first</h2>
        <p className="dim">Files connects without a password prompt. Open a shell to this host once and sign in (or add your SSH key to it), then try again.</p>
        <div className="row">
          <button className="btn primary" onClick={onSignIn}>
            Open shell to sign in
          </button>
          {tryAgain}
        </div>
      </div>
    );
  return (
    <div className="empty" data-testid="files-error">
      <h2>Couldn't open {displayPath(path)}</h2>
      <p className="dim">The host answered with an error:</p>
      <pre className="error-text">{error}</pre>
      <div className="row">
        {onBack && (
          <button className="btn" onClick={onBack}>
            Back
          </button>
        )}
        {tryAgain}
      </div>
    </div>
  );
}
