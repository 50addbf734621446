// The host editor: a drawer that creates or edits one host, and keeps its password in the
// keyring. The password itself never comes back to the page; only whether one is saved.
import { useEffect, useState } from "react";
import { request } from "../common/confirm";
import { useModal } from "../common/modal";
import { toast } from "../common/toasts";
import { invoke } from "../ipc/bridge";
import type { Host, HostInput } from "./hostModel";
import { useHosts } from "./hostsStore";

interface Draft {
  label: string;
  hostname: string;
  port: string;
  username: string;
  authMethod: string;
  identityFile: string;
  jumpHost: string;
  group: string;
  syncLocal: boolean;
  password: string;
}

function draftOf(host: Partial<Host> | null): Draft {
  return {
    label: host?.label ?? "",
    hostname: host?.hostname ?? "",
    port: String(host?.port ?? 22),
    username: host?.username ?? "",
    authMethod: host?.authMethod ?? "agent",
    identityFile: host?.identityFile ?? "",
    jumpHost: host?.jumpHost ?? "",
    group: host?.group ?? "",
    syncLocal: host?.syncLocal ?? false,
    password: "",
  };
}

/** What the form's fields send: numbers and cleared optional fields as the commands want them. */
export function inputOfDraft(d: Draft): HostInput {
  const port = Number(d.port.trim() || "22");
  return {
    label: d.label,
    hostname: d.hostname,
    port: Number.isInteger(port) && port >= 0 && port <= 65535 ? port : 22,
    username: d.username,
    authMethod: d.authMethod,
    identityFile: d.identityFile.trim() || null,
    jumpHost: d.jumpHost.trim() || null,
    group: d.group.trim() || null,
    syncLocal: d.syncLocal,
  };
}

export function HostEditor({ host, prefill, onClose }: { host: Host | null; prefill?: Partial<Host>; onClose: () => void }) {
  useModal();
  const [draft, setDraft] = useState<Draft>(() => draftOf(host ?? prefill ?? null));
  const [saving, setSaving] = useState(false);
  const [stored, setStored] = useState(false);
  const field = <K extends keyof Draft>(key: K) => (value: Draft[K]) => setDraft((d) => ({ ...d, [key]: value }));

  useEffect(() => {
    if (host) invoke<boolean>("host_has_password", { hostId: host.id }).then(setStored, () => undefined);
  }, [host]);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === "Escape" && onClose();
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [onClose]);

  async function save() {
    setSaving(true);
    const hosts = useHosts.getState();
    try {
      const input = inputOfDraft(draft);
      const saved = host ? await hosts.updateHost(host.id, input) : await hosts.createHost(input);
      if (draft.authMethod === "password" && draft.password) {
        try {
          await invoke("host_set_password", { hostId: saved.id, password: draft.password });
        } catch (e) {
          toast.error("Couldn't save the password", String(e));
          return;
        }
      }
      toast.success(host ? "Host saved" : "Host added", saved.label || saved.hostname);
      onClose();
    } catch (e) {
      toast.error(host ? "Couldn't save the host" : "Couldn't add the host", String(e));
    } finally {
      setSaving(false);
    }
  }

  async function forgetPassword() {
    if (!host) return;
    try {
      await invoke("host_clear_password", { hostId: host.id });
      setStored(false);
    } catch (e) {
      toast.error("Couldn't remove the password", String(e));
    }
  }

  async function remove() {
    if (!host) return;
    const ok = await request({
      title: `Delete ${host.label || host.hostname}?`,
      message: "The host, its port-forwarding rules and its saved password are removed.",
      confirmLabel: "Delete",
      danger: true,
    });
    if (!ok) return;
    try {
      await useHosts.getState().deleteHost(host.id, { everywhere: !host.syncLocal });
      onClose();
    } catch (e) {
      toast.error("Couldn't delete the host", String(e));
    }
  }

  const text = (key: "label" | "hostname" | "port" | "username" | "identityFile" | "jumpHost" | "group", label: string, placeholder = "") => (
    <label className="host-field">
      <span>{label}</span>
      <input
        data-testid={`host-field-${key}`}
        value={draft[key]}
        placeholder={placeholder}
        spellCheck={false}
        onChange={(e) => field(key)(e.target.value)}
      />
    </label>
  );

  return (
    <div className="drawer-scrim" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <aside className="drawer host-editor" data-testid="host-editor" role="dialog" aria-label={host ? "Edit host" : "New host"}>
        <header className="drawer-head">
          <h2>{host ? "Edit host" : "New host"}</h2>
          <button className="btn ghost" onClick={onClose} aria-label="Close">
            Esc
          </button>
        </header>
        <div className="drawer-body">
          {text("label", "Name", "Production web")}
          <div className="host-row">
            {text("hostname", "Address", "host.example.com")}
            {text("port", "Port")}
          </div>
          {text("username", "User", "optional")}
          <fieldset className="host-auth">
            <legend>Sign in with</legend>
            {(["agent", "key", "password"] as const).map((m) => (
              <label key={m} className={`auth-choice${draft.authMethod === m ? " on" : ""}`}>
                <input
                  type="radio"
                  name="auth"
                  data-testid={`host-auth-${m}`}
                  checked={draft.authMethod === m}
                  onChange={() => field("authMethod")(m)}
                />
                {m === "agent" ? "ssh-agent" : m === "key" ? "Key file" : "Password"}
              </label>
            ))}
          </fieldset>
          {draft.authMethod === "key" && text("identityFile", "Key file", "~/.ssh/id_ed25519")}
          {draft.authMethod === "password" && (
            <label className="host-field">
              <span>Password</span>
              <input
                type="password"
                data-testid="host-field-password"
                value={draft.password}
                autoComplete="off"
                placeholder={stored ? "Saved in the keyring — type to replace" : "Saved in the keyring"}
                onChange={(e) => field("password")(e.target.value)}
              />
              {stored && (
                <button className="link" type="button" onClick={forgetPassword}>
                  Forget saved password
                </button>
              )}
            </label>
          )}
          {text("jumpHost", "Jump host", "optional, user@bastion")}
          {text("group", "Group", "optional")}
          <label className="host-check">
            <input type="checkbox" checked={!draft.syncLocal} onChange={(e) => field("syncLocal")(!e.target.checked)} />
            Sync to my other computers
          </label>
        </div>
        <footer className="drawer-foot">
          {host && (
            <button className="btn danger" onClick={remove}>
              Delete host…
            </button>
          )}
          <span className="spacer" />
          <button className="btn" onClick={onClose}>
            Cancel
          </button>
          <button className="btn primary" data-testid="host-save" disabled={saving || !draft.hostname.trim()} onClick={save}>
            {host ? "Save" : "Add host"}
          </button>
        </footer>
      </aside>
    </div>
  );
}
