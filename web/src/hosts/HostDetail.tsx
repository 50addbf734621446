// The selected host on the hosts screen: status, figures from its probe, its home folder, its
// forwards, how it signs in and its open sessions.
import { useMemo } from "react";
import { openMenuUnder } from "../common/Menu";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import { platformText as p } from "../lib/keymap";
import { useView } from "../state/shellStores";
import { openFilesFor } from "./pendingHost";
import { useConnectionStatus } from "../state/terminalStores";
import { useWorkspaceState } from "../state/workspaceState";
import { keyTypeLabel, samePath, shortFingerprint, type SshKey } from "../ssh/sshModel";
import { ForgetKeyBox, trustNewKey } from "../ssh/changedKey";
import { closedCopy } from "../ssh/SshSession";
import { useForwards } from "../state/forwardsStore";
import { homePreview, loadText, longAge, needsSignIn, previewSize, probeErrorClass, statusWord, uptimeText, useHostChecks, type Dot } from "./hostChecks";
import { hostMenu, openHost } from "./hostActions";
import { keyNotHere } from "./hostForm";
import { initials, ruleDescription, ruleName, type Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { Switch } from "../common/controls";
import { useSyncActive } from "../sync/syncActive";

/** The phase of a host's SSH sessions: connected beats connecting. */
export function hostPhase(hostId: string, sessions: { id: string; kind?: string; hostId?: string }[], status: Record<string, { phase: string }>): "connected" | "connecting" | null {
  const mine = sessions.filter((s) => s.kind === "ssh" && s.hostId === hostId).map((s) => status[s.id]?.phase);
  if (mine.includes("connected")) return "connected";
  if (mine.includes("connecting")) return "connecting";
  return null;
}

export function HostDetail({ host, keys, now, onEdit, onRecheck }: { host: Host; keys: SshKey[]; now: number; onEdit: () => void; onRecheck: () => void }) {
  const probe = useHostChecks((s) => s.probes[host.id]);
  const files = useHostChecks((s) => s.files[host.id]);
  const sftpOnly = useHostChecks((s) => !!s.sftpOnly[host.id]);
  const stored = useHostChecks((s) => s.passwords[host.id]);
  const recents = useHosts((s) => s.recents);
  const sessions = useWorkspaceState((s) => s.sessions);
  const workspaces = useWorkspaceState((s) => s.workspaces);
  const status = useConnectionStatus((s) => s.status);
  const forwards = useForwards((s) => s.forwards);
  const errors = useForwards((s) => s.errors);
  const notes = useForwards((s) => s.notes);
  const syncing = useSyncActive();
  const rules = useMemo(() => forwards.filter((f) => f.hostId === host.id || host.mergedIds?.includes(f.hostId)), [forwards, host]);
  const mySessions = sessions.filter((s) => s.kind === "ssh" && s.hostId === host.id);
  const phase = hostPhase(host.id, sessions, status);
  const result = probe?.result ?? null;
  const unconfirmed = !!host.targetUnconfirmed;
  const { word, dot } = statusWord(phase, result, unconfirmed);
  const signIn = !!result?.error && needsSignIn(result.error);
  // A password is sent only to a host whose key the user accepted, in a shell where ssh shows it.
  const keyUnaccepted = !!result?.error && probeErrorClass(result.error) === "hostkey-unknown";
  // Not a key to accept: ssh refuses it in a shell too, and it may be someone in between.
  const keyChanged = !!result?.error && !signIn && probeErrorClass(result.error) === "hostkey-changed";
  const failed = !!result?.error && !signIn && !keyUnaccepted;
  const checking = !result && !unconfirmed;
  const opened = recents[host.id];

  const browse = () => {
    openFilesFor(host.id);
    useView.getState().setView("files");
  };
  const figure = (label: string, value: string) => (
    <div className="figure">
      <span className="dim">{label}</span>
      <strong>{checking ? <span className="skeleton" /> : value}</strong>
    </div>
  );

  let auth: [string, string];
  const key = keys.find((k) => samePath(k.path, host.identityFile ?? ""));
  if (keyNotHere(host) && host.identityKey)
    auth = [p("Key not on this Mac"), `${host.identityKey.name} · ${shortFingerprint(host.identityKey.fingerprint ?? "")} — pick a key`];
  else if (host.authMethod === "password") auth = ["Password", stored ? p("Stored in the macOS Keychain") : "Not stored — asked for when you connect"];
  else if (host.authMethod === "key")
    auth = [key?.label ?? (host.identityFile?.split("/").pop() || "Key file"), host.identityFile || "No key file chosen"];
  else auth = ["ssh-agent", "Keys loaded with ssh-add, and ~/.ssh/config"];

  function filesAdvice(): string {
    if (keyChanged) return "Files show up once you've dealt with the host's changed key.";
    if (failed) return "Files show up once the host is reachable.";
    if (keyUnaccepted) return "Files show up once you've accepted the host's key in a shell.";
    if (phase !== "connected") return "Open a shell to sign in, then browse files here.";
    if (host.authMethod === "password" && stored) return files?.error ?? "Files couldn't sign in with the saved password.";
    return "Save the password or add your SSH key to this host to browse files here.";
  }

  let filesBody;
  if (unconfirmed && !files) filesBody = <li className="dim">Files show up once you confirm where it connects.</li>;
  else if (!files) filesBody = [0, 1, 2, 3].map((i) => <li key={i} className="skeleton-row" />);
  else if (!files.entries) filesBody = <li className="dim">{filesAdvice()}</li>;
  else if (!files.entries.length) filesBody = <li className="dim">The folder is empty.</li>;
  else
    filesBody = homePreview(files.entries).map((e) => (
      <li key={e.name} className="file-line">
        <span>
          {e.name}
          {e.isDir ? "/" : ""}
        </span>
        <span className="dim">{e.isDir ? "—" : previewSize(e.size)}</span>
      </li>
    ));

  return (
    <section className="host-detail" data-testid="host-detail">
      <header className="host-head">
        <span className="chip big" style={host.color ? { background: host.color, color: "#111" } : undefined}>
          {initials(host.label)}
        </span>
        <div className="host-title">
          <h1>
            <span className="host-name" data-tip={host.label || host.hostname}>
              {host.label || host.hostname}
            </span>
            {sftpOnly && (
              <span className="badge" data-tip="Files works over SFTP here — The server allows file transfer, but no shell">
                SFTP only
              </span>
            )}
            {host.syncLocal && syncing && (
              <span className="badge" data-testid="host-local-badge" data-tip={p("Not synced to your other Macs — Turn on “Sync to my other Macs” in its menu or editor")}>
                {p("Only on this Mac")}
              </span>
            )}
          </h1>
          <p className="status-line" data-testid="host-status">
            <span className={`dot ${dot}`} /> <span data-testid="host-status-word">{word}</span>
            {result && !result.error && result.latencyMs != null && phase !== "connected" && <span> · {result.latencyMs} ms</span>}
            <span className="mono">
              {" "}
              · {host.username ? `${host.username}@` : ""}
              {host.hostname}:{host.port || 22}
            </span>
            {host.jumpHost && <span> · via {host.jumpHost}</span>}
            {opened && <span> · opened {longAge(opened, now)}</span>}
          </p>
        </div>
        <div className="host-actions">
          <button className="btn" onClick={onEdit} data-testid="host-edit">
            Edit <kbd>Ctrl E</kbd>
          </button>
          <button className="btn" data-testid="host-more" onClick={(e) => openMenuUnder(e.currentTarget, hostMenu(host, { edit: onEdit }, true))}>
            More
          </button>
          {sftpOnly ? (
            <>
              <span className="btn inert" aria-disabled data-tip="This server only allows file transfer">
                ›_
              </span>
              <button className="btn primary" data-testid="host-browse" onClick={browse}>
                Browse files <kbd>↵</kbd>
              </button>
            </>
          ) : (
            <button className="btn primary" data-testid="host-open-shell" onClick={() => openHost(host)}>
              Open shell <kbd>↵</kbd>
            </button>
          )}
        </div>
      </header>

      {keyChanged && (
        <div className="alert" role="alert" data-testid="host-key-changed">
          <strong>Host key changed</strong>
          <p className="alert-text">{closedCopy("hostkey-changed", host, host.label).text}</p>
          <ForgetKeyBox host={host} />
          <button className="btn" onClick={onRecheck}>
            Try again
          </button>
          <button className="btn primary" data-testid="host-trust-key" onClick={() => void trustNewKey(host).then((forgotten) => forgotten && onRecheck())}>
            Trust new key…
          </button>
        </div>
      )}
      {failed && !keyChanged && (
        <div className="alert" role="alert" data-testid="host-probe-alert">
          <strong>
            Can't reach {host.hostname}:{host.port || 22}
          </strong>
          <p>{result!.error}</p>
          <button className="btn" onClick={onEdit}>
            Edit host
          </button>
          <button className="btn" onClick={onRecheck}>
            Try again
          </button>
        </div>
      )}

      <div className="figures" data-testid="host-figures">
        {figure("Latency", result?.latencyMs != null ? `${result.latencyMs} ms` : "—")}
        {figure("System", result?.system ?? "—")}
        {figure("Uptime", uptimeText(result?.uptimeSecs ?? null))}
        {figure("Load", loadText(result?.load ?? null))}
      </div>
      <p className="dim check-note">
        {unconfirmed
          ? "Not checked: where it connects was changed on another computer. Open a shell to confirm it first."
          : keyUnaccepted
            ? "Not checked: Caldrow signs in with a password only once you've accepted the host's key. Open a shell — ssh shows the key's fingerprint there and asks."
            : signIn
            ? `This host asks for a password (or a key that isn't loaded), so stats and files can't be read in the background.${phase === "connected" ? "" : " Open a shell to sign in."}`
            : checking
              ? "Checking the host…"
              : `Checked ${probe ? longAge(probe.at, now) : "just now"}`}
        {!unconfirmed && !checking && !failed && !signIn && (
          <>
            {" "}
            <button className="link" data-testid="host-refresh" onClick={onRecheck}>
              Refresh
            </button>
          </>
        )}
      </p>

      <div className="host-cards">
        <div className="card" data-testid="host-files">
          <h3>
            Files <span className="mono">~</span>
            <button className="link" onClick={browse}>
              Open browser
            </button>
          </h3>
          <ul className="file-lines">{filesBody}</ul>
        </div>
        <div className="card" data-testid="host-forwards">
          <h3>
            Port forwards
            <button className="link" onClick={() => useForwards.getState().requestNew(host.id)}>
              Add
            </button>
          </h3>
          {rules.length ? (
            rules.map((r) => (
              <div key={r.id} className="rule-line">
                <span className="kind-icon">{r.kind === "local" ? "↘" : r.kind === "remote" ? "↗" : "⇄"}</span>
                <div className="rule-text">
                  <span>{ruleDescription(r)}</span>
                  <small className="dim">
                    {r.status === "error"
                      ? errors[r.id] ?? "Failed to start"
                      : `${ruleName(r)} · ${r.status === "active" ? "Active" : r.status === "connecting" ? "Starting…" : "Stopped"}`}
                  </small>
                  {notes[r.id] && r.status === "active" && <small className="forward-note">{notes[r.id]}</small>}
                </div>
                {r.status === "active" && r.kind === "local" && (
                  <button
                    className="link"
                    onClick={() => invoke("plugin:opener|open_url", { url: `http://localhost:${r.spec.localPort}` }).catch((e) => toast.error("Couldn't open the browser", String(e)))}
                  >
                    :{r.spec.localPort}
                  </button>
                )}
                <Switch
                  checked={r.status === "active" || r.status === "connecting"}
                  disabled={r.status === "connecting"}
                  label={`${ruleName(r)}: ${r.status === "active" ? "on" : "off"}`}
                  onChange={() => void (r.status === "active" ? useForwards.getState().stopForward(r.id) : useForwards.getState().startForward(r.id))}
                />
              </div>
            ))
          ) : (
            <button className="link" onClick={() => useForwards.getState().requestNew(host.id)}>
              Forward a port — local, remote or SOCKS
            </button>
          )}
        </div>
        <div className="card">
          <h3>
            Authentication
            <button className="link" onClick={onEdit}>
              {keyNotHere(host) ? "Pick a key" : "Change"}
            </button>
          </h3>
          <strong data-testid="host-auth-title">
            {auth[0]}
            {host.authMethod === "key" && key && <span className="badge">{keyTypeLabel(key.keyType)}</span>}
          </strong>
          <p className="dim" data-testid="host-auth-note">
            {auth[1]}
          </p>
        </div>
        <div className="card" data-testid="host-sessions">
          <h3>Sessions</h3>
          {mySessions.length ? (
            mySessions.map((s) => {
              const ph = status[s.id]?.phase;
              const d: Dot = ph === "connected" ? "ok" : ph === "closed" ? "none" : "pending";
              const wsName = workspaces.find((w) => w.id === s.workspaceId)?.name ?? "—";
              return (
                <button key={s.id} className="session-line" onClick={() => useHosts.getState().setActiveSession(s.id)}>
                  <span className={`dot ${d}`} /> {s.name || host.label} <span className="dim">
                    {ph === "connected" ? "Connected" : ph === "closed" ? "Ended" : "Connecting…"} · in {wsName}
                  </span>
                </button>
              );
            })
          ) : (
            <p className="dim">
              {sftpOnly ? (
                "No sessions — this server only allows file transfer."
              ) : (
                <>
                  No open sessions — <kbd>↵</kbd> opens one.
                </>
              )}
            </p>
          )}
        </div>
      </div>
    </section>
  );
}
