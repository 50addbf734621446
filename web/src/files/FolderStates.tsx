// Why the files view shows no list: no host chosen (or none saved), or the folder couldn't be
// listed, with what helps: signing in with a shell, going back, trying again.
import { platformText as p } from "../lib/keymap";
import { useView } from "../state/shellStores";
import { displayPath } from "./filesModel";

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
  /** Back to the folder before, where there is one. */
  onBack: (() => void) | null;
}

export function FolderError({ hostLabel, path, error, savedPassword, onRetry, onSignIn, onBack }: FolderErrorProps) {
  const tryAgain = (
    <button className="btn" onClick={onRetry}>
      Try again
    </button>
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
