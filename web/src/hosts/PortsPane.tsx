// The Ports pane: every forward rule by host with its state and a switch to run it, and a drawer
// that creates or edits a rule.
import { useEffect, useState } from "react";
import { ask } from "../common/confirm";
import { Switch } from "../common/controls";
import { overlayOpen } from "../common/modal";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { invoke } from "../ipc/bridge";
import { platformText as p } from "../lib/keymap";
import type { ViewId } from "../state/shellStores";
import { Drawer } from "../common/Drawer";
import { useForwards } from "../state/forwardsStore";
import { initials, ruleDescription, ruleName, type Forward, type ForwardKind, type ForwardSpec, type Host } from "../state/hostModel";
import type { Dot } from "./hostChecks";
import { hostSyncs } from "./hostSync";

const STATUS: Record<string, string> = { active: "Active", connecting: "Starting…", error: "Failed", idle: "Stopped" };
const KIND: Record<string, string> = { local: "Local", remote: "Remote", dynamic: "SOCKS proxy" };
const HINT: Record<ForwardKind, string> = {
  local: "Forward a local port to a host/port reachable from the remote (-L). Open localhost:port on this machine.",
  remote: "Expose a local service on the remote side (-R). Connect from the remote to reach your machine.",
  dynamic: "Run a SOCKS5 proxy on a local port (-D). Point apps at localhost:port to tunnel through the host.",
};

export interface RuleFields {
  kind: ForwardKind;
  hostId: string;
  localPort: string;
  localHost: string;
  remoteHost: string;
  remotePort: string;
  label: string;
}

const portOf = (t: string) => (/^\d+$/.test(t.trim()) && +t >= 1 && +t <= 65535 ? +t : null);

/** The rule a form makes, or the toast that says what is wrong. */
export function ruleOfFields(f: RuleFields): { spec: ForwardSpec; label: string | null } | { error: [string, string] } {
  if (!f.hostId) return { error: ["Pick a host", "A forwarding rule needs a host to tunnel through."] };
  const localPort = portOf(f.localPort);
  if (localPort == null) return { error: ["Invalid local port", "Enter a port between 1 and 65535."] };
  const spec: ForwardSpec = { localPort };
  if (f.kind !== "dynamic") {
    const remotePort = portOf(f.remotePort);
    if (remotePort == null) return { error: ["Invalid remote port", "Enter a port between 1 and 65535."] };
    spec.remotePort = remotePort;
    spec.remoteHost = f.remoteHost.trim() || (f.kind === "local" ? "localhost" : "*");
    if (f.kind === "remote") spec.localHost = f.localHost.trim() || "localhost";
  }
  return { spec, label: f.label.trim() || null };
}

export function fieldsOfRule(r: Forward): RuleFields {
  return {
    kind: (r.kind as ForwardKind) ?? "local",
    hostId: r.hostId,
    localPort: String(r.spec.localPort ?? ""),
    localHost: r.spec.localHost || "localhost",
    remoteHost: r.spec.remoteHost || "localhost",
    remotePort: r.spec.remotePort == null ? "" : String(r.spec.remotePort),
    label: r.label ?? "",
  };
}

function newFields(kind: ForwardKind, hostId: string | null, hosts: Host[]): RuleFields {
  const host = hosts.find((h) => h.id === hostId) ?? hosts[0];
  return { kind, hostId: host?.id ?? "", localPort: kind === "dynamic" ? "1080" : "8080", localHost: "localhost", remoteHost: "localhost", remotePort: "80", label: "" };
}

function RuleEditor({ hosts, rule, initial, onClose }: { hosts: Host[]; rule: Forward | null; initial: RuleFields; onClose: () => void }) {
  const [f, setF] = useState(initial);
  const set = (patch: Partial<RuleFields>) => setF((x) => ({ ...x, ...patch }));
  const failed = useForwards((s) => rule !== null && s.forwards.some((r) => r.id === rule.id && r.status === "error"));
  const error = useForwards((s) => (rule ? s.errors[rule.id] : undefined));
  const hostName = hosts.find((h) => h.id === f.hostId)?.label || "the host";
  const port = (t: string) => t.trim() || "?";
  const [from, fromWhere, to, toWhere] =
    f.kind === "local"
      ? [`localhost:${port(f.localPort)}`, p("on this Mac"), `${f.remoteHost.trim() || "localhost"}:${port(f.remotePort)}`, `as seen from ${hostName}`]
      : f.kind === "remote"
        ? [`${f.remoteHost.trim() || "*"}:${port(f.remotePort)}`, `on ${hostName}`, `${f.localHost.trim() || "localhost"}:${port(f.localPort)}`, p("on this Mac")]
        : [`localhost:${port(f.localPort)}`, p("SOCKS proxy on this Mac"), hostName, "traffic leaves from"];

  function save() {
    const made = ruleOfFields(f);
    if ("error" in made) {
      toast.error(made.error[0], made.error[1]);
      return;
    }
    const store = useForwards.getState();
    if (rule) {
      const wasActive = rule.status === "active";
      store.updateForward(rule.id, { hostId: f.hostId, kind: f.kind, spec: made.spec, label: made.label });
      if (wasActive) {
        void store.stopForward(rule.id).then(() => useForwards.getState().startForward(rule.id));
        toast.success("Rule updated", "Restarting the tunnel…");
      } else toast.success("Rule updated");
    } else {
      const added = store.addForward({ hostId: f.hostId, kind: f.kind, spec: made.spec, label: made.label });
      void store.startForward(added.id);
      toast.success("Rule created", "Starting the tunnel…");
    }
    onClose();
  }

  const num = (key: "localPort" | "remotePort", label: string, placeholder = "") => (
    <label className="host-field">
      <span>{label}</span>
      <input data-testid={`forward-field-${key}`} type="number" min={1} max={65535} value={f[key]} placeholder={placeholder} onChange={(e) => set({ [key]: e.target.value })} />
    </label>
  );
  const hostField = (key: "remoteHost" | "localHost", label: string, placeholder: string) => (
    <label className="host-field">
      <span>{label}</span>
      <input value={f[key]} placeholder={placeholder} spellCheck={false} autoCapitalize="off" onChange={(e) => set({ [key]: e.target.value })} />
    </label>
  );

  return (
    <Drawer
      title={rule ? "Edit forward" : "New port forward"}
      testId="forward-editor"
      onClose={onClose}
      footer={
        <>
          <span className="spacer" />
          <button className="btn" onClick={onClose}>
            Cancel
          </button>
          <button className="btn primary" data-testid="forward-save" onClick={save}>
            {rule ? "Save" : "Create and start"}
          </button>
        </>
      }
    >
      {failed && (
        <p className="forward-error" role="alert" data-testid="forward-editor-error">
          {STATUS.error}: {error ?? "Couldn't start"}
        </p>
      )}
      <div className="forward-summary" aria-live="polite">
        <div>
          <strong className="mono">{from}</strong>
          <small className="dim">{fromWhere}</small>
        </div>
        <span className="arrow">→</span>
        <div>
          <strong className="mono">{to}</strong>
          <small className="dim">{toWhere}</small>
        </div>
      </div>
      <div className="host-field">
        <span>Type</span>
        <div className="toggles">
          {(["local", "remote", "dynamic"] as const).map((k) => (
            <button key={k} type="button" className={`btn${f.kind === k ? " on" : ""}`} aria-pressed={f.kind === k} onClick={() => set({ kind: k })}>
              {KIND[k]}
            </button>
          ))}
        </div>
        <small className="dim">{HINT[f.kind]}</small>
      </div>
      <label className="host-field">
        <span>Host</span>
        {hosts.length ? (
          <select data-testid="forward-field-host" value={f.hostId} onChange={(e) => set({ hostId: e.target.value })}>
            {hosts.map((h) => (
              <option key={h.id} value={h.id}>
                {h.label} — {h.username ? `${h.username}@` : ""}
                {h.hostname}
              </option>
            ))}
          </select>
        ) : (
          <small className="dim">No hosts yet — add one in the Hosts view first.</small>
        )}
      </label>
      {f.kind === "dynamic" ? (
        num("localPort", "SOCKS port", "1080")
      ) : (
        <>
          <div className="host-row">
            {num("localPort", "Local port")}
            {num("remotePort", "Remote port")}
          </div>
          {hostField("remoteHost", "Remote host", f.kind === "remote" ? "* (all interfaces)" : "localhost")}
          {f.kind === "remote" && hostField("localHost", "Local host", "localhost")}
        </>
      )}
      <label className="host-field">
        <span>Label (optional)</span>
        <input data-testid="forward-field-label" value={f.label} placeholder="e.g. Postgres tunnel" onChange={(e) => set({ label: e.target.value })} />
      </label>
      <p className="dim hint">Tip: connect to the host once interactively first so its key is trusted — forwarding signs in with your keys or the host's saved password and never prompts.</p>
    </Drawer>
  );
}

async function deleteRule(rule: Forward, hosts: Host[]) {
  const host = hosts.find((h) => h.id === rule.hostId || h.mergedIds?.includes(rule.hostId));
  const active = rule.status === "active";
  const title = `Delete “${ruleName(rule)}”?`;
  if (host && hostSyncs(host)) {
    const a = await ask({
      title,
      message: p(
        `It syncs to your other Macs with its host. Remove it from this Mac only — they keep it — or on all your Macs, where a running tunnel of it stops too.${active ? " The tunnel stops now." : ""}`,
      ),
      altLabel: p("Only on this Mac"),
      confirmLabel: p("Delete on all your Macs"),
      danger: true,
    });
    if (a !== "cancel") useForwards.getState().removeForward(rule.id, { everywhere: a === "confirm" });
    return;
  }
  const a = await ask({ title, message: active ? "The tunnel stops now." : undefined, confirmLabel: "Delete", danger: true });
  if (a === "confirm") useForwards.getState().removeForward(rule.id, { everywhere: false });
}

function RuleRow({ rule, error, onEdit, hosts }: { rule: Forward; error?: string; onEdit: () => void; hosts: Host[] }) {
  const note = useForwards((s) => s.notes[rule.id]);
  const local = `localhost:${rule.spec.localPort}`;
  const desc = rule.kind === "dynamic" ? local : ruleDescription(rule);
  const name = ruleName(rule);
  const dot: Dot = rule.status === "active" ? "ok" : rule.status === "connecting" ? "pending" : rule.status === "error" ? "failed" : "none";
  return (
    <li className={`forward-row status-${rule.status}`} data-testid="forward-row">
      <span className="kind-icon">{rule.kind === "local" ? "↘" : rule.kind === "remote" ? "↗" : "⇄"}</span>
      <div className="forward-text">
        <strong className={rule.label ? "" : "mono"}>{name}</strong>
        {rule.status === "error" ? (
          <span className="dim forward-error" data-testid="forward-row-error">
            {error ?? "Couldn't start"}
          </span>
        ) : (
          <span className="dim">{`${KIND[rule.kind] ?? rule.kind}${rule.label ? ` · ${desc}` : ""}`}</span>
        )}
      </div>
      {rule.status === "active" && rule.kind === "local" && (
        <button
          className="btn ghost"
          data-tip={`Open http://${local}`}
          onClick={() => invoke("plugin:opener|open_url", { url: `http://${local}` }).catch((e) => toast.error("Couldn't open the browser", String(e)))}
        >
          ↗
        </button>
      )}
      {(rule.kind === "local" || rule.kind === "dynamic") && (
        <button
          className="btn ghost"
          aria-label={`Copy ${local}`}
          data-tip={`Copy ${local}`}
          onClick={() => {
            void writeClipboard(local);
            toast.success("Copied", local);
          }}
        >
          ⧉
        </button>
      )}
      <button className="btn ghost" onClick={onEdit}>
        Edit
      </button>
      <button className="btn ghost" data-testid="forward-delete" onClick={() => void deleteRule(rule, hosts)}>
        Delete
      </button>
      <span className="forward-status">
        <span className={`dot ${dot}`} /> {STATUS[rule.status]}
      </span>
      <Switch
        checked={rule.status === "active" || rule.status === "connecting"}
        disabled={rule.status === "connecting"}
        label={`${name}: ${rule.status === "active" || rule.status === "connecting" ? "on" : "off"}`}
        testId="forward-switch"
        onChange={() => {
          if (rule.status === "active") void useForwards.getState().stopForward(rule.id);
          else if (rule.status !== "connecting") void useForwards.getState().startForward(rule.id);
        }}
      />
      {note && rule.status !== "error" && rule.status !== "idle" && (
        <p className="forward-note" data-testid="forward-row-note">
          {note}
        </p>
      )}
    </li>
  );
}

export function PortsPane({ hosts, onSwitch }: { hosts: Host[]; onSwitch: (v: ViewId) => void }) {
  const forwards = useForwards((s) => s.forwards);
  const errors = useForwards((s) => s.errors);
  const newFor = useForwards((s) => s.newFor);
  const [editor, setEditor] = useState<{ rule: Forward | null; fields: RuleFields } | null>(null);
  const openNew = (kind: ForwardKind, hostId: string | null) => setEditor({ rule: null, fields: newFields(kind, hostId, hosts) });

  useEffect(() => {
    if (newFor === null) return;
    openNew("local", newFor);
    useForwards.getState().clearNewRequest();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [newFor]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "n" && !e.defaultPrevented && !overlayOpen()) {
        e.preventDefault();
        openNew("local", null);
      }
    };
    // Before the window's own shortcuts, whose Ctrl+N makes a new workspace.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const active = forwards.filter((f) => f.status === "active").length;
  const failed = forwards.filter((f) => f.status === "error").length;
  const order = (id: string) => {
    const i = hosts.findIndex((h) => h.id === id || h.mergedIds?.includes(id));
    return i < 0 ? Infinity : i;
  };
  const hostIds = [...new Set(forwards.map((f) => f.hostId))].sort((a, b) => order(a) - order(b));

  let body;
  if (!hosts.length)
    body = (
      <div className="empty">
        <h2>Add a host first</h2>
        <p className="dim">A port forward is a tunnel through one of your SSH hosts.</p>
        <button className="btn" onClick={() => onSwitch("hosts")}>
          Go to Hosts
        </button>
      </div>
    );
  else if (!forwards.length)
    body = (
      <div className="forward-tiles">
        <h2>What should the tunnel do?</h2>
        <div className="tiles">
          {(
            [
              ["local", "Open a remote service here — a database, a web UI — on localhost."],
              ["remote", p("Let the host reach a service running on this Mac.")],
              ["dynamic", "Send apps' traffic through the host, as if you were there."],
            ] as const
          ).map(([k, text]) => (
            <button key={k} className="tile" data-testid={`forward-tile-${k}`} onClick={() => openNew(k, null)}>
              <strong>{KIND[k]}</strong>
              <span className="dim">{text}</span>
            </button>
          ))}
        </div>
        <p className="dim">Forwards sign in with your keys or the host's saved password, without prompts — connect to the host once first so its key is trusted.</p>
      </div>
    );
  else
    body = hostIds.map((hid) => {
      const host = hosts.find((h) => h.id === hid || h.mergedIds?.includes(hid));
      return (
        <section key={hid} className="forward-group">
          <header>
            <span className="chip">{host ? initials(host.label) : "?"}</span>
            <strong>{host ? host.label : "Deleted host"}</strong>
            {host && (
              <span className="mono dim">
                {host.username ? `${host.username}@` : ""}
                {host.hostname}
              </span>
            )}
            <span className="spacer" />
            {host && (
              <button className="link" onClick={() => openNew("local", host.id)}>
                Add
              </button>
            )}
          </header>
          <ul className="forward-list">
            {forwards
              .filter((f) => f.hostId === hid)
              .map((f) => (
                <RuleRow key={f.id} rule={f} error={errors[f.id]} hosts={hosts} onEdit={() => setEditor({ rule: f, fields: fieldsOfRule(f) })} />
              ))}
          </ul>
        </section>
      );
    });

  return (
    <section className="ports-pane" data-testid="ports-pane">
      <header className="pane-head">
        <div>
          <h1>Port forwarding</h1>
          <p className="dim">
            {forwards.length
              ? `${forwards.length} forward${forwards.length === 1 ? "" : "s"}${active ? ` · ${active} active` : ""}${failed ? ` · ${failed} failed` : ""}`
              : p("Tunnels over SSH, running while Caldrow is open")}
          </p>
        </div>
        <span className="spacer" />
        {active > 0 && (
          <button className="btn" onClick={() => void useForwards.getState().stopAll()}>
            Stop all
          </button>
        )}
        {hosts.length > 0 && (
          <button className="btn primary" data-testid="forward-new" onClick={() => openNew("local", null)}>
            New forward <kbd>Ctrl N</kbd>
          </button>
        )}
      </header>
      {body}
      {editor && <RuleEditor hosts={hosts} rule={editor.rule} initial={editor.fields} onClose={() => setEditor(null)} />}
    </section>
  );
}
