// The Ports pane: every forward rule with its state, a switch to run it, and a form for a new one.
import { useEffect, useState } from "react";
import { Switch } from "../common/controls";
import { ruleDescription, ruleName, type ForwardKind, type Host } from "./hostModel";
import { useForwards } from "./forwardsStore";

const STATUS: Record<string, string> = { active: "Active", connecting: "Starting…", idle: "Stopped", error: "Failed to start" };

function NewRule({ hosts, hostId, onDone }: { hosts: Host[]; hostId: string | null; onDone: () => void }) {
  const [host, setHost] = useState(hostId ?? hosts[0]?.id ?? "");
  const [kind, setKind] = useState<ForwardKind>("local");
  const [localPort, setLocalPort] = useState("8080");
  const [remoteHost, setRemoteHost] = useState("localhost");
  const [remotePort, setRemotePort] = useState("80");
  const [label, setLabel] = useState("");
  const port = (t: string) => (/^\d+$/.test(t) && Number(t) <= 65535 ? Number(t) : null);
  const ok = !!host && port(localPort) != null && (kind === "dynamic" || port(remotePort) != null) && (kind !== "local" || remoteHost.trim());
  function add() {
    const forwards = useForwards.getState();
    const rule = forwards.addForward({
      hostId: host,
      kind,
      label: label.trim() || null,
      spec: {
        localPort: port(localPort)!,
        ...(kind !== "dynamic" ? { remotePort: port(remotePort), remoteHost: kind === "local" ? remoteHost : null } : {}),
      },
    });
    void forwards.startForward(rule.id);
    onDone();
  }
  return (
    <div className="forward-new" data-testid="forward-new">
      <select value={host} onChange={(e) => setHost(e.target.value)} aria-label="Host">
        {hosts.map((h) => (
          <option key={h.id} value={h.id}>
            {h.label || h.hostname}
          </option>
        ))}
      </select>
      <select value={kind} onChange={(e) => setKind(e.target.value as ForwardKind)} aria-label="Kind">
        <option value="local">Local</option>
        <option value="remote">Remote</option>
        <option value="dynamic">SOCKS</option>
      </select>
      <input value={localPort} onChange={(e) => setLocalPort(e.target.value)} aria-label="Local port" size={6} />
      {kind === "local" && <input value={remoteHost} onChange={(e) => setRemoteHost(e.target.value)} aria-label="Remote host" />}
      {kind !== "dynamic" && <input value={remotePort} onChange={(e) => setRemotePort(e.target.value)} aria-label="Remote port" size={6} />}
      <input value={label} onChange={(e) => setLabel(e.target.value)} placeholder="Name (optional)" aria-label="Name" />
      <button className="btn primary" disabled={!ok} onClick={add}>
        Add and start
      </button>
      <button className="btn" onClick={onDone}>
        Cancel
      </button>
    </div>
  );
}

export function PortsPane({ hosts }: { hosts: Host[] }) {
  const forwards = useForwards((s) => s.forwards);
  const errors = useForwards((s) => s.errors);
  const newFor = useForwards((s) => s.newFor);
  const [adding, setAdding] = useState(false);
  useEffect(() => {
    if (newFor !== null) setAdding(true);
  }, [newFor]);
  const hostName = (id: string) => {
    const h = hosts.find((x) => x.id === id || x.mergedIds?.includes(id));
    return h ? h.label || h.hostname : "Deleted host";
  };
  const active = forwards.filter((f) => f.status === "active").length;
  const done = () => {
    setAdding(false);
    useForwards.getState().clearNewRequest();
  };
  return (
    <section className="ports-pane" data-testid="ports-pane">
      <header className="pane-head">
        <div>
          <h1>Port forwarding</h1>
          <p className="dim">{active ? `${active} on` : forwards.length ? `${forwards.length} rule${forwards.length === 1 ? "" : "s"}` : "Tunnels through your hosts, local, remote or SOCKS."}</p>
        </div>
        <button className="btn primary" disabled={!hosts.length} onClick={() => setAdding(true)}>
          New forward
        </button>
      </header>
      {adding && <NewRule hosts={hosts} hostId={newFor} onDone={done} />}
      {!forwards.length && !adding && (
        <div className="empty">
          <h2>No forwards yet</h2>
          <p className="dim">{hosts.length ? "Forward a port — local, remote or SOCKS." : "Add a host first, then forward its ports."}</p>
        </div>
      )}
      <ul className="forward-list">
        {forwards.map((f) => (
          <li key={f.id} className={`forward-row status-${f.status}`} data-testid="forward-row">
            <span className={`dot ${f.status === "active" ? "working" : f.status === "connecting" ? "waiting" : f.status === "error" ? "failed" : "idle"}`} />
            <div className="forward-text">
              <strong>{ruleName(f)}</strong>
              <span className="dim">
                {f.label ? `${ruleDescription(f)} · ` : ""}
                {hostName(f.hostId)} · {f.status === "error" ? errors[f.id] ?? STATUS.error : STATUS[f.status]}
              </span>
            </div>
            <Switch
              checked={f.status === "active" || f.status === "connecting"}
              label={`Run ${ruleName(f)}`}
              onChange={(on) => void (on ? useForwards.getState().startForward(f.id) : useForwards.getState().stopForward(f.id))}
            />
            <button className="btn ghost" aria-label={`Remove ${ruleName(f)}`} onClick={() => useForwards.getState().removeForward(f.id, { everywhere: true })}>
              Remove
            </button>
          </li>
        ))}
      </ul>
    </section>
  );
}
