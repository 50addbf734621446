// The keyring pane of the hosts screen: the user's SSH keys with the hosts that use them, a drawer
// that makes a new key and puts it to use, and the hosts that sign in with a password.
import { useEffect, useMemo, useRef, useState } from "react";
import { request } from "../common/confirm";
import { anythingModal } from "../common/modal";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { invoke } from "../ipc/bridge";
import { platformText as p } from "../lib/keymap";
import { useView } from "../state/shellStores";
import { Drawer } from "../common/Drawer";
import { initials, type Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { keyBadge, samePath, type SshKey } from "./sshModel";
import { useMoment } from "../common/moment";

const TYPES = [
  ["ed25519", "Ed25519 · recommended", "Short, fast and accepted by every current server."],
  ["ecdsa", "ECDSA", "For servers that require NIST curves."],
  ["rsa", "RSA 4096", "For old servers that don't take Ed25519."],
] as const;
type KeyKind = (typeof TYPES)[number][0];

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

function NewKeyDrawer({ hosts, onClose, onMade }: { hosts: Host[]; onClose: () => void; onMade: () => void }) {
  const [name, setName] = useState("");
  const [type, setType] = useState<KeyKind>("ed25519");
  const [comment, setComment] = useState("");
  const [busy, setBusy] = useState(false);
  const [made, setMade] = useState<SshKey | null>(null);
  const [copied, flashCopied] = useMoment<true>(1600);
  const [target, setTarget] = useState(hosts[0]?.id ?? "");
  const [switched, setSwitched] = useState<Set<string>>(new Set());
  const nameRef = useRef<HTMLInputElement>(null);
  useEffect(() => nameRef.current?.focus(), []);

  async function generate() {
    if (busy) return;
    setBusy(true);
    try {
      const key = await invoke<SshKey | null>("ssh_keygen", { input: { label: name.trim() || `key-${type}`, keyType: type, comment: comment.trim() || null } });
      onMade();
      toast.success("Key generated", key?.label);
      if (key) setMade(key);
      else onClose();
    } catch (e) {
      toast.error("Keygen failed", String(e));
    } finally {
      setBusy(false);
    }
  }

  async function useKey() {
    const host = hosts.find((h) => h.id === target);
    if (!host || !made) return;
    try {
      await useHosts.getState().updateHost(host.id, { authMethod: "key", identityFile: made.path });
      setSwitched((s) => new Set(s).add(host.id));
      toast.success(`${host.label} signs in with ${made.label}`);
    } catch (e) {
      toast.error("Couldn't update the host", String(e));
    }
  }

  if (made)
    return (
      <Drawer title="Key ready" testId="key-drawer" onClose={onClose} footer={<><span className="spacer" /><button className="btn primary" onClick={onClose}>Done</button></>}>
        <p>
          ✓ <strong>{made.label}</strong> · <span className="badge">{keyBadge(made.keyType)}</span>
        </p>
        <p className="mono dim">{made.fingerprint}</p>
        <label className="host-field">
          <span>Public key</span>
          <textarea readOnly rows={4} value={made.publicKey} onFocus={(e) => e.currentTarget.select()} data-testid="key-public" />
        </label>
        <p className="dim hint">
          Add it to ~/.ssh/authorized_keys on each server — or run <code>ssh-copy-id -i {made.path}.pub user@host</code>.
        </p>
        <button
          className="btn"
          onClick={() => {
            void writeClipboard(made.publicKey);
            flashCopied(true);
          }}
        >
          {copied ? "Copied" : "Copy"}
        </button>
        {hosts.length > 0 && (
          <div className="host-field">
            <span>Use it for a host</span>
            <select value={target} onChange={(e) => setTarget(e.target.value)}>
              {hosts.map((h) => (
                <option key={h.id} value={h.id}>
                  {h.label} — {h.username ? `${h.username}@` : ""}
                  {h.hostname}
                  {switched.has(h.id) ? " ✓" : ""}
                </option>
              ))}
            </select>
            <button className="btn" disabled={switched.has(target)} onClick={() => void useKey()}>
              {switched.has(target) ? "Using it" : "Use key"}
            </button>
            <small className="dim">Switches the host to key sign-in with this key.</small>
          </div>
        )}
      </Drawer>
    );

  return (
    <Drawer
      title="New SSH key"
      testId="key-drawer"
      onClose={onClose}
      footer={
        <>
          <span className="spacer" />
          <button className="btn" onClick={onClose}>
            Cancel
          </button>
          <button className="btn primary" data-testid="key-generate" disabled={busy} onClick={() => void generate()}>
            {busy ? "Generating…" : "Generate key"}
          </button>
        </>
      }
    >
      <label className="host-field">
        <span>Name</span>
        <input
          ref={nameRef}
          data-testid="key-name"
          value={name}
          placeholder={`key-${type}`}
          spellCheck={false}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => e.key === "Enter" && void generate()}
        />
      </label>
      <div className="host-field">
        <span>Type</span>
        <div className="toggles">
          {TYPES.map(([t, label]) => (
            <button key={t} type="button" className={`btn${type === t ? " on" : ""}`} aria-pressed={type === t} onClick={() => setType(t)}>
              {label}
            </button>
          ))}
        </div>
        <small className="dim">{TYPES.find((t) => t[0] === type)![2]}</small>
      </div>
      <label className="host-field">
        <span>Comment (optional)</span>
        <input value={comment} placeholder="you@laptop — shown at the end of the public key" onChange={(e) => setComment(e.target.value)} />
      </label>
      <p className="dim hint">{p("The private key stays on this Mac, in Caldrow's key folder — only its public key and fingerprint are ever shown.")}</p>
    </Drawer>
  );
}

export function KeychainPane() {
  const hosts = useHosts((s) => s.hosts);
  const [keys, setKeys] = useState<SshKey[]>([]);
  const [loaded, setLoaded] = useState(false);
  const [stored, setStored] = useState<Record<string, boolean>>({});
  const [drawer, setDrawer] = useState(false);
  const pwHosts = useMemo(() => hosts.filter((h) => h.authMethod === "password"), [hosts]);
  const pwKey = pwHosts.map((h) => h.id).join(",");

  const load = () =>
    invoke<SshKey[]>("ssh_key_list")
      .then((k) => Array.isArray(k) && setKeys(k), () => undefined)
      .finally(() => setLoaded(true));
  useEffect(() => void load(), []);
  useEffect(() => {
    for (const h of pwHosts)
      invoke<boolean>("host_has_password", { hostId: h.id }).then(
        (v) => setStored((s) => ({ ...s, [h.id]: !!v })),
        () => undefined,
      );
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [pwKey]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if ((e.ctrlKey || e.metaKey) && !e.shiftKey && !e.altKey && e.key.toLowerCase() === "n" && !e.defaultPrevented && !anythingModal()) {
        e.preventDefault();
        setDrawer(true);
      }
    };
    // Before the window's own shortcuts, whose Ctrl+N makes a new workspace.
    window.addEventListener("keydown", onKey, true);
    return () => window.removeEventListener("keydown", onKey, true);
  }, []);

  const managed = keys.filter((k) => k.managed).length;
  const parts = [keys.length ? plural(keys.length, "SSH key", "SSH keys") : "Your SSH keys and saved passwords"];
  if (managed > 0 && managed < keys.length) parts.push(`${managed} made by Caldrow`);
  if (pwHosts.length) parts.push(plural(pwHosts.length, "host with a password", "hosts with a password"));

  async function remove(k: SshKey) {
    const ok = await request({
      title: `Delete the SSH key "${k.label}"?`,
      message: "This removes the private and public key files. This cannot be undone.",
      confirmLabel: "Delete",
      danger: true,
    });
    if (!ok) return;
    try {
      await invoke("ssh_key_delete", { id: k.id });
      toast.success("Key deleted", k.label);
      void load();
    } catch (e) {
      toast.error("Delete failed", String(e));
    }
  }

  return (
    <section className="keychain-pane" data-testid="keychain-pane">
      <header className="pane-head">
        <div>
          <h1>{p("Keychain")}</h1>
          <p className="dim">{parts.join(" · ")}</p>
        </div>
        <button className="btn primary" data-testid="key-new" onClick={() => setDrawer(true)}>
          New key <kbd>Ctrl N</kbd>
        </button>
      </header>
      <h3 className="pane-section">
        SSH keys <span className="dim">~/.ssh, and the ones made here</span>
      </h3>
      {!keys.length ? (
        !loaded ? (
          <p className="dim">Looking for keys…</p>
        ) : (
          <div className="empty small">
            <h2>No SSH keys yet</h2>
            <p className="dim">Keys in ~/.ssh show up here by themselves. Make one to sign in to your hosts without a password.</p>
            <button className="btn" onClick={() => setDrawer(true)}>
              Generate a key
            </button>
          </div>
        )
      ) : (
        <ul className="key-list">
          {keys.map((k) => {
            const users = hosts.filter((h) => samePath(h.identityFile ?? "", k.path));
            return (
              <li key={k.path} className="key-row" data-testid="key-row">
                <div className="key-main">
                  <strong>{k.label}</strong> <span className="badge">{keyBadge(k.keyType)}</span>{" "}
                  <span className="badge">{k.managed ? "Caldrow" : "~/.ssh"}</span>
                  <p className="mono dim" data-tip={k.fingerprint}>
                    {k.fingerprint}
                  </p>
                  <p className="dim used-by">
                    {users.length ? (
                      <>
                        Used by{" "}
                        {users.map((h) => (
                          <button
                            key={h.id}
                            className="host-pill"
                            data-tip={`Show ${h.label}`}
                            onClick={() => {
                              useHosts.getState().focusHost(h.id);
                              useView.getState().setView("hosts");
                            }}
                          >
                            <span className="chip tiny">{initials(h.label)}</span> {h.label}
                          </button>
                        ))}
                      </>
                    ) : (
                      "Not used by a host yet"
                    )}
                  </p>
                </div>
                <div className="key-tools">
                  <button
                    className="btn ghost"
                    aria-label="Copy path"
                    data-tip={`Copy path · ${k.path}`}
                    onClick={() => {
                      void writeClipboard(k.path);
                      toast.success("Path copied", k.path);
                    }}
                  >
                    ⧉
                  </button>
                  {k.managed && (
                    <button className="btn ghost" aria-label="Delete key" data-tip="Delete key" data-testid="key-delete" onClick={() => void remove(k)}>
                      🗑
                    </button>
                  )}
                  <button
                    className="btn"
                    onClick={() =>
                      invoke("write_clipboard_text", { text: k.publicKey }).then(
                        () => toast.success("Public key copied", k.label),
                        () => undefined,
                      )
                    }
                  >
                    Copy public key
                  </button>
                </div>
              </li>
            );
          })}
        </ul>
      )}
      {pwHosts.length > 0 && (
        <>
          <h3 className="pane-section">
            Passwords <span className="dim">{p("macOS Keychain")}</span>
          </h3>
          <ul className="key-list">
            {pwHosts.map((h) => (
              <li key={h.id} className="key-row" data-testid="password-row">
                <div className="key-main">
                  <strong>{h.label}</strong>
                  <p className="mono dim">
                    {h.username ? `${h.username}@` : ""}
                    {h.hostname}
                  </p>
                </div>
                <span className="dim">
                  <span className={`dot ${stored[h.id] ? "ok" : "none"}`} /> {stored[h.id] ? "Stored" : "Asked each time"}
                </span>
                <button className="btn" onClick={() => useHosts.getState().requestEdit(h.id)}>
                  {stored[h.id] ? "Change" : "Store one"}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
      <p className="dim footnote">
        {p("Private keys never leave this Mac and are never shown — only public keys and fingerprints. Passwords live in the macOS Keychain, not on disk.")}
      </p>
      {drawer && <NewKeyDrawer hosts={hosts} onClose={() => setDrawer(false)} onMade={() => void load()} />}
    </section>
  );
}
