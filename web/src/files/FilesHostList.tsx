// The files view's side: the saved hosts, filtered, each with a dot while a shell to it is open.
import { useState } from "react";
import type { Host } from "../state/hostModel";
import { useWorkspaceState } from "../state/workspaceState";

export const addressOf = (h: Host) => `${h.username ? `${h.username}@` : ""}${h.hostname}${h.port && h.port !== 22 ? `:${h.port}` : ""}`;

export function FilesHostList({ hosts, hostId, onChoose }: { hosts: Host[]; hostId: string | null; onChoose: (id: string) => void }) {
  const sessions = useWorkspaceState((s) => s.sessions);
  const [hostFilter, setHostFilter] = useState("");
  const filteredHosts = hosts.filter((h) =>
    [h.label, h.hostname, h.username, h.group ?? ""].join(" ").toLowerCase().includes(hostFilter.trim().toLowerCase()),
  );
  return (
    <aside className="hosts-side">
      <header className="side-head">
        <h2>
          Files <span className="dim">{hosts.length || ""}</span>
        </h2>
      </header>
      <input
        className="host-filter"
        value={hostFilter}
        placeholder={`Filter ${hosts.length} host${hosts.length === 1 ? "" : "s"}`}
        onChange={(e) => setHostFilter(e.target.value)}
      />
      <div className="host-list">
        {filteredHosts.map((h) => (
          <div
            key={h.id}
            className={`host-row-item${h.id === hostId ? " selected" : ""}`}
            data-testid="files-host"
            data-host-id={h.id}
            onClick={() => onChoose(h.id)}
          >
            <span className="host-names">
              <strong>{h.label || h.hostname}</strong>
              <span className="dim">{addressOf(h)}</span>
            </span>
            {sessions.some((s) => s.kind === "ssh" && s.hostId === h.id) && <span className="dot ok" data-tip="A shell is open" />}
          </div>
        ))}
        {hostFilter.trim() && !filteredHosts.length && <p className="dim no-match">No host matches “{hostFilter.trim()}”.</p>}
      </div>
    </aside>
  );
}
