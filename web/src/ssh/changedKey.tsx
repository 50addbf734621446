// A host whose key changed since the user trusted it: the command that forgets the old key, and
// forgetting it here after the user confirms why it changed.
import { request } from "../common/confirm";
import { useMoment } from "../common/moment";
import { toast } from "../common/toasts";
import { writeClipboard } from "../common/clipboard";
import { invoke } from "../ipc/bridge";
import type { Host } from "../state/hostModel";
import { forgetKeyCommand } from "./sshModel";

/** Asks, then forgets the host's old key; true once it is forgotten. */
export async function trustNewKey(host: Host): Promise<boolean> {
  const ok = await request({
    title: `Trust ${host.hostname}'s new key?`,
    message:
      "Only if you know why it changed — you reinstalled the server, or rebuilt it from an image. Caldrow forgets the old key (known_hosts keeps a .old backup) and pins the new one when you connect.",
    confirmLabel: "Forget old key and connect",
    danger: true,
  });
  if (!ok) return false;
  try {
    await invoke("ssh_forget_host_key", { hostId: host.id });
    return true;
  } catch (e) {
    toast.error("Couldn't forget the old key", String(e));
    return false;
  }
}

/** The forgetting command in a code box, with a copy button. */
export function ForgetKeyBox({ host }: { host: Host }) {
  const [copied, flashCopied] = useMoment<true>(1600);
  const command = forgetKeyCommand(host.hostname, host.port);
  return (
    <div className="command-box">
      <code>{command}</code>
      <button
        className="btn ghost"
        onClick={() => {
          void writeClipboard(command);
          flashCopied(true);
        }}
      >
        {copied ? "Copied" : "Copy command"}
      </button>
    </div>
  );
}
