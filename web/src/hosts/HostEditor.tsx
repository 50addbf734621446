// The host editor: a drawer that creates or edits one host, sets or clears its saved password,
// tests it, connects to it or deletes it, and shows an agent's proposed host for the user to save
// or decline. The password never comes back to the page; only whether one is stored.
import { useEffect, useRef, useState, type ReactNode } from "react";
import { create } from "zustand";
import { Segmented, Switch } from "../common/controls";
import { request } from "../common/confirm";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import { keyLabel, platformText as p } from "../lib/keymap";
import { useView } from "../state/shellStores";
import { openFilesFor } from "./pendingHost";
import { keyTypeLabel, samePath, shortFingerprint, type SshKey } from "../ssh/sshModel";
import { Drawer } from "../common/Drawer";
import { deleteHostFlow } from "./hostActions";
import { addressError, emptyForm, portError, formOf, inputOfForm, keyNotHere, moreOptionsOpen, SWATCHES, type HostForm } from "./hostForm";
import type { Host } from "../state/hostModel";
import { useHostSync } from "../sync/hostSyncStore";
import { useSyncActive } from "../sync/syncActive";
import { markPassword } from "./hostChecks";
import { useHosts } from "../state/hostsStore";

interface Proposal {
  hostId: string | null;
  form: HostForm;
  changed: string[];
  banner: ReactNode;
  done: (host: Host | null) => void;
}

interface EditorState {
  open: boolean;
  /** Raised at every opening, so the drawer's own state starts afresh. */
  session: number;
  hostId: string | null;
  form: HostForm;
  focusAddress: boolean;
  proposal: Proposal | null;
  /** The host the user just added here, until the host list has given it the keyboard. */
  added: string | null;
}

export const useHostEditor = create<EditorState>()(() => ({ open: false, session: 0, hostId: null, form: emptyForm(), focusAddress: false, proposal: null, added: null }));

const open = (s: Omit<EditorState, "open" | "session" | "added">) => useHostEditor.setState((prev) => ({ ...s, open: true, session: prev.session + 1, added: null }));

export const hostEditor = {
  openCreate: () => open({ hostId: null, form: emptyForm(), focusAddress: true, proposal: null }),
  openCreateWith: (fields: Partial<HostForm>) => open({ hostId: null, form: { ...emptyForm(), ...fields }, focusAddress: true, proposal: null }),
  openEdit: (host: Host) => open({ hostId: host.id, form: formOf(host), focusAddress: false, proposal: null }),
  openProposal: (proposal: Proposal) => open({ hostId: proposal.hostId, form: proposal.form, focusAddress: false, proposal }),
  /** Closes an open proposal without answering it. */
  dismissProposal: () => {
    if (useHostEditor.getState().proposal) useHostEditor.setState({ open: false, proposal: null });
  },
  close: () => useHostEditor.setState({ open: false, proposal: null }),
};

const OS_CHOICES = [
  { value: "linux", label: "Linux" },
  { value: "macos", label: "macOS" },
  { value: "windows", label: "Windows" },
  { value: "other", label: "Other" },
];

function Field({ label, children, hint, mark }: { label: string; children: ReactNode; hint?: ReactNode; mark?: boolean }) {
  return (
    <label className={`host-field${mark ? " proposed" : ""}`}>
      <span>{label}</span>
      {children}
      {hint && <small className="dim">{hint}</small>}
    </label>
  );
}

export function HostEditorDrawer() {
  const shown = useHostEditor((s) => s.open);
  const session = useHostEditor((s) => s.session);
  if (!shown) return null;
  return <EditorBody key={session} />;
}

function EditorBody() {
  const { hostId, proposal, focusAddress } = useHostEditor.getState();
  const form = useHostEditor((s) => s.form);
  const host = useHosts((s) => (hostId ? s.hosts.find((h) => h.id === hostId) ?? null : null));
  const hosts = useHosts((s) => s.hosts);
  const syncOn = useHostSync((s) => s.enabled);
  const syncing = useSyncActive();
  // The first field a save refused, with the sentence shown under it.
  const [error, setError] = useState<{ field: "hostname" | "port"; text: string } | null>(null);
  const [stored, setStored] = useState(false);
  const [sftpOnly, setSftpOnly] = useState(false);
  const [keys, setKeys] = useState<SshKey[]>([]);
  const [saving, setSaving] = useState(false);
  const [testing, setTesting] = useState(false);
  const [more, setMore] = useState(() => moreOptionsOpen(form));
  const [customKey, setCustomKey] = useState(false);
  const savingRef = useRef(false);
  const addressRef = useRef<HTMLInputElement>(null);
  const portRef = useRef<HTMLInputElement>(null);
  const marked = new Set(proposal?.changed ?? []);
  const editing = !!hostId && !!host;

  const set = (patch: Partial<HostForm>) => {
    setError(null);
    useHostEditor.setState((s) => ({ form: { ...s.form, ...patch } }));
  };

  useEffect(() => {
    invoke<SshKey[]>("ssh_key_list").then((k) => Array.isArray(k) && setKeys(k), () => undefined);
    if (hostId) {
      invoke<boolean>("host_has_password", { hostId }).then((v) => setStored(!!v), () => undefined);
      if (!proposal) invoke<boolean>("sftp_only", { hostId }).then((v) => setSftpOnly(!!v), () => undefined);
    }
    if (focusAddress) addressRef.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const close = () => {
    proposal?.done(null);
    hostEditor.close();
  };
  // Escape and the backdrop are easy to reach by accident: what was typed is only thrown away when
  // the user says so. Cancel is asked for by name and closes at once, as does declining a proposal.
  const [startForm] = useState(form);
  const dismiss = async () => {
    const changed = JSON.stringify(useHostEditor.getState().form) !== JSON.stringify(startForm);
    if (!proposal && changed) {
      const discard = await request({
        title: editing ? `Discard your changes to ${host!.label}?` : "Discard this new host?",
        message: "What you typed here is not saved.",
        confirmLabel: "Discard",
        cancelLabel: "Keep editing",
        danger: true,
      });
      if (!discard) return;
    }
    close();
  };

  async function save() {
    if (savingRef.current) return;
    const badAddress = addressError(form.hostname);
    const badPort = badAddress ? null : portError(form.port);
    if (badAddress || badPort) {
      setError(badAddress ? { field: "hostname", text: badAddress } : { field: "port", text: badPort! });
      (badAddress ? addressRef : portRef).current?.focus();
      return;
    }
    savingRef.current = true;
    setSaving(true);
    const store = useHosts.getState();
    try {
      const input = inputOfForm(form);
      let saved: Host;
      try {
        saved = editing ? await store.updateHost(hostId!, input) : await store.createHost(input);
      } catch (e) {
        toast.error("Couldn't save host", String(e));
        return;
      }
      if (form.authMethod === "password" && form.password.trim()) {
        try {
          await invoke("host_set_password", { hostId: saved.id, password: form.password });
          setStored(true);
          markPassword(saved.id, true);
        } catch (e) {
          toast.error("Couldn't save password", String(e));
        }
      }
      toast.success(editing ? "Host saved" : "Host added", saved.label);
      proposal?.done(saved);
      hostEditor.close();
      if (!editing && !proposal) useHostEditor.setState({ added: saved.id });
    } finally {
      savingRef.current = false;
      setSaving(false);
    }
  }

  async function clearStored() {
    if (!hostId) return;
    try {
      await invoke("host_clear_password", { hostId });
      setStored(false);
      markPassword(hostId, false);
      set({ password: "" });
      toast.info("Stored password cleared");
    } catch (e) {
      toast.error("Couldn't clear password", String(e));
    }
  }

  async function test() {
    if (!hostId) return;
    setTesting(true);
    try {
      const r = await invoke<{ message: string; os?: string | null }>("ssh_test", { hostId });
      if (r?.os) useHosts.getState().updateHost(hostId, { os: r.os }).catch(() => undefined);
      toast.success("Connection test", r?.message);
    } catch (e) {
      toast.error("Connection test", String(e));
    } finally {
      setTesting(false);
    }
  }

  function connect() {
    if (!hostId) return;
    hostEditor.close();
    if (sftpOnly) {
      openFilesFor(hostId);
      useView.getState().setView("files");
      return;
    }
    useHosts
      .getState()
      .connectHost(hostId)
      .catch((e) => toast.error("Couldn't connect", String(e)));
  }

  async function remove() {
    if (!host) return;
    if (await deleteHostFlow(host)) hostEditor.close();
  }

  const fieldError = (field: "hostname" | "port") =>
    error?.field === field && (
      <small className="field-error" role="alert">
        {error.text}
      </small>
    );

  const text = (key: "label" | "hostname" | "username" | "group" | "tags" | "identityFile" | "certificateFile" | "jumpHost", label: string, placeholder: string, extra: { hint?: ReactNode; list?: string } = {}) => (
    <Field label={label} mark={marked.has(key)} hint={extra.hint}>
      <input
        ref={key === "hostname" ? addressRef : undefined}
        data-testid={`host-field-${key}`}
        value={form[key]}
        placeholder={placeholder}
        spellCheck={false}
        autoCapitalize="off"
        list={extra.list}
        onChange={(e) => set({ [key]: e.target.value })}
      />
      {key === "hostname" && fieldError("hostname")}
    </Field>
  );

  const groups = [...new Set(hosts.map((h) => h.group?.trim()).filter((g): g is string => !!g))].sort();
  const missingKey = keyNotHere(host) && !form.identityFile.trim();
  const keyChoice = keys.find((k) => samePath(k.path, form.identityFile));
  const syncNote = !syncOn
    ? "Host sync is off on this Mac (Settings → Account)."
    : form.syncLocal
      ? "Kept on this Mac only — your other Macs don't get it. One they already have stays there as their own."
      : "Shows this host on your other Macs signed in to this account — address, user, port, group and settings. Passwords and keys never leave this Mac.";
  const title = editing ? form.label.trim() || "Host" : "New host";

  return (
    <Drawer
      title={title}
      testId="host-editor"
      onClose={close}
      onDismiss={() => void dismiss()}
      onKeyDown={(e) => {
        if ((e.ctrlKey || e.metaKey) && e.key === "Enter" && !e.repeat) {
          e.preventDefault();
          void save();
        }
      }}
      footer={
        <>
          {editing && !proposal && (
            <>
              <button className="btn danger" data-tip="Delete this host" onClick={() => void remove()}>
                Delete
              </button>
              <button className="btn" data-testid="host-test" disabled={testing} data-tip="Check reachability + auth and detect the OS" onClick={() => void test()}>
                {testing ? "Testing…" : "Test"}
              </button>
            </>
          )}
          <span className="spacer" />
          <button className="btn" data-testid="host-cancel" onClick={close}>
            {proposal ? "Decline" : "Cancel"}
          </button>
          {editing && !proposal && (
            <button className="btn" onClick={connect} data-tip={sftpOnly ? "This server only allows file transfer" : undefined}>
              {sftpOnly ? "Browse files" : "Connect"}
            </button>
          )}
          <button className="btn primary" data-testid="host-save" disabled={saving} data-tip={`Save · ${keyLabel("⌘↵")}`} onClick={() => void save()}>
            {saving ? "Saving…" : editing ? "Save" : "Add host"}
          </button>
        </>
      }
    >
      {proposal && <div className="proposal-banner" data-testid="host-proposal-banner">{proposal.banner}</div>}
      <h3 className="editor-section">General</h3>
      {text("hostname", "Address", "server.example.com or 192.0.2.10")}
      {text("label", "Name", form.hostname.trim() || "Production web")}
      <div className="host-row">
        {text("username", "Username", "root")}
        <Field label="Port" mark={marked.has("port")}>
          <input ref={portRef} data-testid="host-field-port" type="number" min={1} max={65535} value={form.port} placeholder="22" onChange={(e) => set({ port: e.target.value })} />
          {fieldError("port")}
        </Field>
      </div>
      {text("group", "Group", "Ungrouped", { list: "host-groups" })}
      <datalist id="host-groups">
        {groups.map((g) => (
          <option key={g} value={g} />
        ))}
      </datalist>
      <div className={`host-field${marked.has("os") ? " proposed" : ""}`} data-testid="host-field-os">
        <span>Operating system</span>
        <Segmented label="Operating system" value={form.os} options={OS_CHOICES} onChange={(os) => set({ os })} />
      </div>
      <div className="host-field">
        <span>Colour</span>
        <div className="swatches">
          <button type="button" className={`swatch auto${!form.color ? " on" : ""}`} onClick={() => set({ color: "" })}>
            Auto
          </button>
          {SWATCHES.map((c) => (
            <button key={c} type="button" aria-label={c} className={`swatch${form.color === c ? " on" : ""}`} style={{ background: c }} onClick={() => set({ color: c })} />
          ))}
        </div>
      </div>
      {text("tags", "Tags", "prod, web, us-east")}
      {syncing && (
        <div className="host-switch-row" data-testid="host-sync-row">
          <div>
            <strong>{p("Sync to my other Macs")}</strong>
            <small className="dim">{p(syncNote)}</small>
          </div>
          <Switch checked={!form.syncLocal} onChange={(on) => set({ syncLocal: !on })} label={p("Sync to my other Macs")} testId="host-field-sync" />
        </div>
      )}

      <h3 className="editor-section">Authentication</h3>
      <fieldset className={`host-auth${marked.has("authMethod") ? " proposed" : ""}`}>
        <legend>Method</legend>
        {(["agent", "key", "password"] as const).map((m) => (
          <label key={m} className={`auth-choice${form.authMethod === m ? " on" : ""}`}>
            <input type="radio" name="auth" data-testid={`host-auth-${m}`} checked={form.authMethod === m} onChange={() => set({ authMethod: m })} />
            {m === "agent" ? "SSH Agent" : m === "key" ? "Key" : "Password"}
          </label>
        ))}
      </fieldset>
      {form.authMethod === "agent" && (
        <p className="dim hint">
          Uses your running ssh-agent and <code>~/.ssh/config</code>. Best for keys you've added with <code>ssh-add</code>.
        </p>
      )}
      {form.authMethod === "key" && (
        <>
          {missingKey && host?.identityKey && (
            <p className="note" data-testid="host-key-missing">
              <strong>{p("Key not on this Mac")}</strong> — pick a key.{" "}
              {p(
                `Your other Mac signs in with ${host.identityKey.name}${host.identityKey.fingerprint ? ` (${shortFingerprint(host.identityKey.fingerprint)})` : ""} — pick that key here, or another one.`,
              )}
            </p>
          )}
          <Field label="Key">
            <select
              data-testid="host-field-key"
              value={missingKey && !customKey ? "" : keyChoice && !customKey ? keyChoice.path : "custom"}
              onChange={(e) => {
                setCustomKey(e.target.value === "custom");
                if (e.target.value !== "custom") set({ identityFile: e.target.value });
              }}
            >
              {missingKey && (
                <option value="" disabled>
                  Pick a key…
                </option>
              )}
              {keys.map((k) => (
                <option key={k.path} value={k.path}>
                  {k.label} · {keyTypeLabel(k.keyType)}
                </option>
              ))}
              <option value="custom">Custom path…</option>
            </select>
          </Field>
          {text("identityFile", "Identity file", "~/.ssh/id_ed25519", {
            hint: (
              <>
                FIDO2 / hardware keys (<code>sk-ed25519</code>, <code>sk-ecdsa</code>) work here too. Generate keys in the {p("Keychain")} view.
              </>
            ),
          })}
          {text("certificateFile", "Certificate (optional)", "~/.ssh/id_ed25519-cert.pub")}
        </>
      )}
      {form.authMethod === "password" && (
        <Field label="Password" hint={p("Stored in the macOS Keychain and auto-filled at connect — never written to disk or the command line.")}>
          <input
            type="password"
            data-testid="host-field-password"
            value={form.password}
            autoComplete="off"
            placeholder={stored ? "•••••••• (stored — type to replace)" : "Password"}
            onChange={(e) => set({ password: e.target.value })}
          />
          {stored && editing && (
            <button className="link" type="button" data-testid="host-clear-password" onClick={() => void clearStored()}>
              Clear stored
            </button>
          )}
        </Field>
      )}
      {text("jumpHost", "Jump host (ProxyJump)", "user@bastion (optional)")}

      <button type="button" className="fold" aria-expanded={more} onClick={() => setMore(!more)}>
        {more ? "▾" : "▸"} More options <span className="dim">Keep-alive, forwarding, on-connect command, environment</span>
      </button>
      {more && (
        <div className="more-options">
          <h4>SSH options</h4>
          {(
            [
              ["keepAlive", "Keep-alive", "Hold the connection open with periodic ServerAlive packets."],
              ["agentForward", "Agent forwarding", "Forward your local ssh-agent (-A) to the remote."],
              ["x11Forward", "X11 forwarding", "Tunnel remote GUI apps to your display (-X)."],
              ["compression", "Compression", "Compress the session (-C) — helps on slow links."],
            ] as const
          ).map(([k, title, note]) => (
            <div key={k} className="host-switch-row">
              <div>
                <strong>{title}</strong>
                <small className="dim">{note}</small>
              </div>
              <Switch checked={form[k]} onChange={(v) => set({ [k]: v })} label={title} />
            </div>
          ))}
          <Field label="On connect" hint="Runs on the remote right after connecting, then drops into an interactive shell.">
            <textarea rows={3} value={form.onConnectCommand} placeholder="tmux attach || tmux new" spellCheck={false} onChange={(e) => set({ onConnectCommand: e.target.value })} />
          </Field>
          <div className="host-field">
            <span>Environment variables</span>
            {form.env.map((row, i) => (
              <div key={i} className="env-row">
                <input value={row.key} placeholder="KEY" spellCheck={false} onChange={(e) => set({ env: form.env.map((r, j) => (j === i ? { ...r, key: e.target.value } : r)) })} />
                =
                <input value={row.value} placeholder="value" spellCheck={false} onChange={(e) => set({ env: form.env.map((r, j) => (j === i ? { ...r, value: e.target.value } : r)) })} />
                <button type="button" className="btn ghost" aria-label="Remove variable" onClick={() => set({ env: form.env.filter((_, j) => j !== i) })}>
                  ✕
                </button>
              </div>
            ))}
            <button type="button" className="link" onClick={() => set({ env: [...form.env, { key: "", value: "" }] })}>
              Add variable
            </button>
            <small className="dim">Sent via SSH SetEnv — the remote sshd must allow AcceptEnv.</small>
          </div>
        </div>
      )}
    </Drawer>
  );
}
