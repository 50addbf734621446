// The hosts screen: the host list with its filter and groups on the side, the selected host's
// details (or the Ports pane) in the main area, and the host editor.
import { platformText } from "../lib/keymap";
import { useEffect, useMemo, useRef, useState } from "react";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import type { ViewId } from "../shell/shellStores";
import { addressOf, filterHosts, groupSections, hostFromFilter, initials, sshCommandText, type Host } from "./hostModel";
import { HostEditor } from "./HostEditor";
import { useHostGroups } from "./hostGroupsStore";
import { useHosts } from "./hostsStore";
import { useForwards } from "./forwardsStore";
import { PortsPane } from "./PortsPane";
import "./hosts.css";

type Pane = "hosts" | "ports" | "keychain";
type EditorState = { host: Host | null; prefill?: Partial<Host> } | null;

function copy(text: string, what: string) {
  invoke("write_clipboard_text", { text })
    .catch(() => navigator.clipboard?.writeText(text))
    .catch(() => undefined);
  toast.success(`${what} copied`);
}

// `revision` moves when the editor closes, so a password saved there shows at once.
function Detail({ host, onEdit, revision }: { host: Host; onEdit: () => void; revision: number }) {
  const [stored, setStored] = useState<boolean | null>(null);
  const forwards = useForwards((s) => s.forwards);
  const rules = useMemo(() => forwards.filter((f) => f.hostId === host.id), [forwards, host.id]);
  useEffect(() => {
    setStored(null);
    if (host.authMethod === "password")
      invoke<boolean>("host_has_password", { hostId: host.id }).then(setStored, () => undefined);
  }, [host.id, host.authMethod, revision]);
  const auth =
    host.authMethod === "password"
      ? ["Password", stored ? "Stored in the keyring" : "Not stored — asked for when you connect"]
      : host.authMethod === "key"
        ? ["Key file", host.identityFile || "No key file chosen"]
        : ["ssh-agent", "Keys loaded with ssh-add, and ~/.ssh/config"];
  return (
    <section className="host-detail" data-testid="host-detail">
      <header className="host-head">
        <span className="chip big">{initials(host.label)}</span>
        <div>
          <h1>{host.label || host.hostname}</h1>
          <p className="dim">
            {addressOf(host)}:{host.port}
            {host.jumpHost ? ` via ${host.jumpHost}` : ""}
            {host.syncLocal && <span className="badge">Only on this computer</span>}
          </p>
        </div>
        <span className="spacer" />
        <button className="btn" onClick={onEdit} data-testid="host-edit">
          Edit
        </button>
        <button className="btn" onClick={() => copy(sshCommandText(host), "ssh command")}>
          Copy ssh command
        </button>
        <button className="btn primary" data-testid="host-open-shell" onClick={() => void useHosts.getState().connectHost(host.id)}>
          Open shell <kbd>↵</kbd>
        </button>
      </header>
      <div className="host-cards">
        <div className="card">
          <h3>Authentication</h3>
          <strong data-testid="host-auth-title">{auth[0]}</strong>
          <p className="dim" data-testid="host-auth-note">
            {auth[1]}
          </p>
          <button className="link" onClick={onEdit}>
            Change
          </button>
        </div>
        <div className="card">
          <h3>
            Port forwards
            <button className="link" onClick={() => useForwards.getState().requestNew(host.id)}>
              Add
            </button>
          </h3>
          {rules.length ? (
            rules.map((r) => (
              <p key={r.id} className="dim">
                {r.label || r.kind} · {r.status === "active" ? "Active" : r.status === "connecting" ? "Starting…" : "Stopped"}
              </p>
            ))
          ) : (
            <button className="link" onClick={() => useForwards.getState().requestNew(host.id)}>
              Forward a port — local, remote or SOCKS
            </button>
          )}
        </div>
      </div>
    </section>
  );
}

export function HostsScreen({ pane, onSwitch }: { pane: Pane; onSwitch: (view: ViewId) => void }) {
  const hosts = useHosts((s) => s.hosts);
  const focused = useHosts((s) => s.focusedHostId);
  const editRequest = useHosts((s) => s.editRequest);
  const collapsed = useHostGroups((s) => s.collapsed);
  const forwards = useForwards((s) => s.forwards);
  const [filter, setFilter] = useState("");
  const [editor, setEditor] = useState<EditorState>(null);
  const [revision, setRevision] = useState(0);
  const filterRef = useRef<HTMLInputElement>(null);

  useEffect(() => void useHosts.getState().refresh(), []);
  useEffect(() => {
    if (!editRequest) return;
    const host = hosts.find((h) => h.id === editRequest);
    if (host) setEditor({ host });
    useHosts.getState().clearEditRequest();
  }, [editRequest, hosts]);

  const typed = filter.trim() !== "";
  const sections = useMemo(() => groupSections(filterHosts(hosts, filter)), [hosts, filter]);
  const visible = sections.flatMap((s) => (!typed && collapsed[s.key] ? [] : s.hosts));
  const selected =
    visible.find((h) => h.id === focused) ?? (!typed ? hosts.find((h) => h.id === focused) : undefined) ?? visible[0] ?? null;

  const newHost = (prefill?: Partial<Host>) => setEditor({ host: null, prefill });
  const move = (step: number) => {
    if (!visible.length) return;
    const at = selected ? visible.findIndex((h) => h.id === selected.id) : -1;
    const next = visible[Math.max(0, Math.min(visible.length - 1, at + step))];
    useHosts.getState().focusHost(next.id);
  };

  useEffect(() => {
    if (pane !== "hosts" || editor) return;
    const onKey = (e: KeyboardEvent) => {
      const inField = e.target instanceof HTMLInputElement || e.target instanceof HTMLTextAreaElement;
      const cmd = (e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey;
      if (cmd && e.key === "n") {
        e.preventDefault();
        newHost();
      } else if (cmd && e.key === "f") {
        e.preventDefault();
        filterRef.current?.select();
      } else if (!inField && e.key === "/") {
        e.preventDefault();
        filterRef.current?.focus();
      } else if (!inField && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
        e.preventDefault();
        move(e.key === "ArrowDown" ? 1 : -1);
      } else if (!inField && selected && e.key === "Enter" && !(e.target instanceof HTMLButtonElement)) {
        void useHosts.getState().connectHost(selected.id);
      } else if (!inField && selected && cmd && e.key === "e") {
        e.preventDefault();
        setEditor({ host: selected });
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  });

  const activeForwards = forwards.filter((f) => f.status === "active").length;
  let main;
  if (pane === "ports") main = <PortsPane hosts={hosts} />;
  else if (pane === "keychain")
    main = (
      <div className="empty">
        <h2>Keys</h2>
        <p className="dim">SSH keys of ~/.ssh and Caldrow's own key folder show here.</p>
      </div>
    );
  else if (selected) main = <Detail host={selected} revision={revision} onEdit={() => setEditor({ host: selected })} />;
  else if (!hosts.length)
    main = (
      <div className="empty" data-testid="hosts-empty">
        <h2>Add your first host</h2>
        <p className="dim">
          Open shells, browse files and forward ports over SSH. Caldrow signs in with your ssh-agent, a key, or a password
          kept in the keyring.
        </p>
        <button className="btn primary" data-testid="host-new" onClick={() => newHost()}>
          New host <kbd>Ctrl N</kbd>
        </button>
      </div>
    );
  else if (typed)
    main = (
      <div className="empty">
        <h2>No matching host</h2>
        <p className="dim">Nothing is called “{filter.trim()}”. Clear the filter, or add it as a new host.</p>
        <button className="btn" onClick={() => setFilter("")}>
          Clear filter
        </button>
        <button className="btn primary" onClick={() => newHost(hostFromFilter(filter))}>
          New host
        </button>
      </div>
    );
  else
    main = (
      <div className="empty">
        <h2>No host selected</h2>
        <p className="dim">Every group is folded. Open one to pick a host.</p>
      </div>
    );

  return (
    <div className="hosts-screen" data-testid="hosts-screen">
      <aside className="hosts-side">
        <header className="side-head">
          <h2>
            Hosts <span className="dim">{hosts.length || ""}</span>
          </h2>
          <button className="btn ghost" data-testid="host-add" onClick={() => newHost()} title="New host (Ctrl+N)">
            + Add
          </button>
        </header>
        <nav className="pane-switch" aria-label="SSH">
          <button className={pane === "hosts" ? "on" : ""} onClick={() => onSwitch("hosts")}>
            Hosts
          </button>
          <button className={pane === "ports" ? "on" : ""} data-testid="pane-ports" onClick={() => onSwitch("ports")}>
            Port forwarding <span className="dim">{activeForwards ? `${activeForwards} on` : forwards.length || ""}</span>
          </button>
          <button className={pane === "keychain" ? "on" : ""} onClick={() => onSwitch("keychain")}>
            {platformText("Keychain")}
          </button>
        </nav>
        {hosts.length > 0 && (
          <input
            ref={filterRef}
            className="host-filter"
            data-testid="host-filter"
            value={filter}
            placeholder={`Filter ${hosts.length} host${hosts.length === 1 ? "" : "s"}`}
            onChange={(e) => {
              setFilter(e.target.value);
              if (pane !== "hosts") onSwitch("hosts");
            }}
            onKeyDown={(e) => {
              if (e.key === "ArrowDown" || e.key === "ArrowUp") {
                e.preventDefault();
                move(e.key === "ArrowDown" ? 1 : -1);
              } else if (e.key === "Enter" && !e.ctrlKey && !e.metaKey) {
                if (selected) void useHosts.getState().connectHost(selected.id);
                else if (typed) newHost(hostFromFilter(filter));
              } else if (e.key === "Escape") {
                if (filter) setFilter("");
                else e.currentTarget.blur();
              }
            }}
          />
        )}
        <div className="host-list" role="listbox" aria-label="Hosts">
          {sections.map((s) => (
            <div key={s.key} className="host-section">
              <button className="section-head" disabled={typed} onClick={() => useHostGroups.getState().toggleCollapsed(s.key)}>
                {!typed && collapsed[s.key] ? "▸" : "▾"} {s.name} <span className="dim">{s.hosts.length}</span>
              </button>
              {(typed || !collapsed[s.key]) &&
                s.hosts.map((h) => (
                  <div
                    key={h.id}
                    role="option"
                    aria-selected={selected?.id === h.id}
                    className={`host-row-item${selected?.id === h.id ? " selected" : ""}`}
                    data-testid="host-row"
                    data-host-id={h.id}
                    onClick={() => {
                      useHosts.getState().focusHost(h.id);
                      if (pane !== "hosts") onSwitch("hosts");
                    }}
                    onDoubleClick={() => void useHosts.getState().connectHost(h.id)}
                  >
                    <span className="chip">{initials(h.label)}</span>
                    <span className="host-names">
                      <strong>{h.label || h.hostname}</strong>
                      <span className="dim">{addressOf(h)}</span>
                    </span>
                  </div>
                ))}
            </div>
          ))}
          {typed && !sections.length && (
            <p className="dim no-match">
              No hosts match “{filter.trim()}”.{" "}
              <button className="link" onClick={() => newHost(hostFromFilter(filter))}>
                Add “{filter.trim()}” as a host
              </button>
            </p>
          )}
        </div>
        {hosts.length > 0 && pane === "hosts" && (
          <footer className="side-hints dim">
            <kbd>↑</kbd>
            <kbd>↓</kbd> select · <kbd>↵</kbd> open shell · <kbd>Ctrl N</kbd> new
          </footer>
        )}
      </aside>
      <main className="hosts-main">{main}</main>
      {editor && (
        <HostEditor host={editor.host} prefill={editor.prefill} onClose={() => {
            setEditor(null);
            setRevision((r) => r + 1);
          }}
        />
      )}
    </div>
  );
}
