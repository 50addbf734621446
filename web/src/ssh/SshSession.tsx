// The hosts screen's SSH session: the terminal once ssh shows output; before that a card that
// follows the connection, and after the end a card that says in plain words what happened.
import { useEffect, useRef, useState } from "react";
import { anythingModal, overlayOpen } from "../common/modal";
import { invoke } from "../ipc/bridge";
import { useSlots } from "../stage/stageModel";
import { useConnectionStatus } from "../state/terminalStores";
import type { SessionEntry } from "../state/workspaceState";
import { initials, type Host } from "../state/hostModel";
import { useHosts } from "../state/hostsStore";
import { classifySshClose, sshOutputLines, type CloseClass } from "./sshModel";
import { ForgetKeyBox, trustNewKey } from "./changedKey";

type Copy = { title: string; text: string; edit: boolean };

export function closedCopy(cls: CloseClass, host: Host | null, name: string): Copy {
  const h = host ? host.label || host.hostname : name;
  const user = host?.username || "you";
  const auth = (text: string): Copy => ({ title: "Couldn't sign in", text, edit: true });
  switch (cls) {
    case "auth":
      if (host?.authMethod === "password")
        return auth(`The password for ${user} was turned down. Edit the host to store the right one, or type it when asked.`);
      if (host?.authMethod === "key")
        return auth(`${h} didn't accept ${host.identityFile?.split("/").pop() || "the key"} for ${user}. Check its public key is in ~/.ssh/authorized_keys on the server.`);
      return auth(`${h} turned down every key your ssh-agent offered for ${user}. Load the right one with ssh-add, or pick a key file for this host.`);
    case "refused":
      return { title: "Connection refused", text: `${h} answered, but nothing accepts SSH on port ${host?.port || 22}. Check the SSH server is running and the port is right.`, edit: true };
    case "dns":
      return { title: "Host not found", text: `${h} doesn't resolve to an address. Check the spelling — or your VPN, if it's on a private network.`, edit: true };
    case "timeout":
      return { title: "Connection timed out", text: `${h} didn't answer. It may be off or asleep, or a firewall or VPN is in the way.`, edit: true };
    case "unreachable":
      return { title: "Host unreachable", text: `There's no route to ${h} from here. Are you on the right network or VPN?`, edit: true };
    case "hostkey-unknown":
      return {
        title: "Host key not accepted",
        text: `${h}'s key is new to this computer and wasn't accepted, so nothing was sent to it. Try again and answer yes if the fingerprint ssh shows is the server's — its owner can read it with ssh-keygen -lf on the server's host key.`,
        edit: false,
      };
    case "hostkey-changed":
      return {
        title: "Host key changed",
        text: `${h} presented a different key from the one you trusted before. That's expected after a reinstall — otherwise someone may be intercepting the connection. If you trust the change, forget the old key — here, or with the command below.`,
        edit: false,
      };
    case "dropped":
      return { title: "Connection lost", text: `The connection to ${h} dropped. Reconnect to pick up where the server left you.`, edit: false };
    case "ended":
      return { title: "Session ended", text: `You logged out of ${name}.`, edit: false };
    default:
      return { title: "Disconnected", text: `The connection to ${h} closed.`, edit: false };
  }
}

/** Keys the cards take: plain ones, not aimed at a field, a control or the terminal, with no layer open. */
function cardKey(e: KeyboardEvent): boolean {
  if (e.metaKey || e.ctrlKey || e.altKey || overlayOpen() || anythingModal()) return false;
  const t = e.target as HTMLElement | null;
  return !t?.closest?.("input, textarea, select, button, a, .xterm, .quiet-popover, .drawer");
}

function ConnectingCard({ session, host, name }: { session: SessionEntry; host: Host | null; name: string }) {
  const [secs, setSecs] = useState(0);
  useEffect(() => {
    const start = Date.now();
    const t = setInterval(() => setSecs(Math.floor((Date.now() - start) / 1000)), 1000);
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape" && cardKey(e)) void invoke("pty_kill", { id: session.id }).catch(() => undefined);
    };
    window.addEventListener("keydown", onKey);
    return () => {
      clearInterval(t);
      window.removeEventListener("keydown", onKey);
    };
  }, [session.id]);
  const where = host?.hostname ?? "the host";
  const line =
    secs < 4
      ? "Opening a secure connection…"
      : secs < 20
        ? `Waiting for ${where} to answer · ${secs} s`
        : `Still waiting after ${secs} s. The host may be off, or a firewall or VPN is in the way — Caldrow gives up after a minute.`;
  return (
    <div className="ssh-card" data-testid="ssh-connecting">
      <span className="chip big busy">{initials(name)}</span>
      <h2>Connecting to {name}</h2>
      {host && (
        <p className="mono dim">
          {host.username ? `${host.username}@` : ""}
          {host.hostname}:{host.port || 22}
        </p>
      )}
      <p className="dim">{line}</p>
      <button className="btn" onClick={() => void invoke("pty_kill", { id: session.id }).catch(() => undefined)}>
        Cancel <kbd>esc</kbd>
      </button>
    </div>
  );
}

function ClosedCard({ session, host, name, detail, loggedIn }: { session: SessionEntry; host: Host | null; name: string; detail: string; loggedIn: boolean }) {
  const cls = classifySshClose(detail, loggedIn);
  const copy = closedCopy(cls, host, name);
  const lines = sshOutputLines(detail).slice(-8);
  const forget = cls === "hostkey-changed" && !!host;
  const reconnect = () => useConnectionStatus.getState().reconnect(session.id);

  const trust = async () => {
    if (host && (await trustNewKey(host))) reconnect();
  };

  useEffect(() => {
    if (forget) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Enter" && cardKey(e)) reconnect();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  });

  const failed = cls !== "ended";
  return (
    <div className={`ssh-card${failed ? " failed" : ""}`} data-testid="ssh-closed" data-close-class={cls}>
      <span className="chip big">{initials(name)}</span>
      <h2>{copy.title}</h2>
      <p>{copy.text}</p>
      {forget && <ForgetKeyBox host={host!} />}
      <div className="card-buttons">
        <button className="btn" onClick={() => useHosts.getState().closeConnection(session.id)}>
          Close tab
        </button>
        {copy.edit && host && (
          <button className="btn" onClick={() => useHosts.getState().requestEdit(host.id)}>
            Edit host
          </button>
        )}
        {forget ? (
          <button className="btn primary" onClick={() => void trust()}>
            Trust new key…
          </button>
        ) : (
          <button className="btn primary" data-testid="ssh-reconnect" onClick={reconnect}>
            {cls === "ended" || cls === "dropped" ? "Reconnect" : "Try again"} <kbd>↵</kbd>
          </button>
        )}
      </div>
      {lines.length > 0 && cls !== "ended" && (
        <details open={cls === "unknown"}>
          <summary>What ssh said</summary>
          <pre>{lines.join("\n")}</pre>
        </details>
      )}
    </div>
  );
}

/** The place the session's terminal is laid over once it is connected. */
function TerminalSlot({ id }: { id: string }) {
  const ref = useRef<HTMLDivElement>(null);
  useEffect(() => {
    const el = ref.current!;
    useSlots.getState().register(id, el);
    return () => useSlots.getState().unregister(id, el);
  }, [id]);
  return <div ref={ref} className="ssh-terminal-slot" data-testid="ssh-terminal-slot" />;
}

export function SshSessionScreen({ session, host }: { session: SessionEntry; host: Host | null }) {
  const st = useConnectionStatus((s) => s.status[session.id]);
  const nonce = useConnectionStatus((s) => s.reconnectNonce[session.id] ?? 0);
  const name = host?.label || session.name || session.hostLabel || "SSH";
  if (st?.phase === "connected") return <TerminalSlot id={session.id} />;
  if (st?.phase === "closed")
    return <ClosedCard key={`c${nonce}`} session={session} host={host} name={name} detail={st.detail} loggedIn={!!st.loggedIn} />;
  return <ConnectingCard key={`w${nonce}`} session={session} host={host} name={name} />;
}
