// The MCP servers pop-over of the composer: each server's state, reconnect, and on/off for this chat.
import { useCallback, useEffect, useState, type RefObject } from "react";
import { Popover } from "../../common/Popover";
import { Switch } from "../../common/controls";
import { errorText } from "../../ipc/errors";
import { CHAT_POP } from "./ChatPicker";
import { mcpAct, mcpStatus, serverRow, type McpAction, type McpServer } from "./mcpServers";

type Load = { kind: "checking" } | { kind: "failed"; error: string } | { kind: "ready"; servers: McpServer[] };

export function McpPopover({ sessionId, anchor, open, onClose }: { sessionId: string; anchor: RefObject<HTMLElement | null>; open: boolean; onClose: () => void }) {
  const [load, setLoad] = useState<Load>({ kind: "checking" });
  const [busy, setBusy] = useState<Record<string, McpAction>>({});
  const [errors, setErrors] = useState<Record<string, string>>({});

  const refresh = useCallback(() => {
    setLoad((l) => (l.kind === "ready" ? l : { kind: "checking" }));
    mcpStatus(sessionId).then(
      (servers) => setLoad({ kind: "ready", servers }),
      (e) => setLoad({ kind: "failed", error: errorText(e) }),
    );
  }, [sessionId]);
  useEffect(() => {
    if (open) {
      setLoad({ kind: "checking" });
      refresh();
    }
  }, [open, refresh]);

  const act = async (name: string, action: McpAction) => {
    setBusy((b) => ({ ...b, [name]: action }));
    setErrors(({ [name]: _, ...rest }) => rest);
    try {
      await mcpAct(sessionId, name, action);
    } catch (e) {
      setErrors((x) => ({ ...x, [name]: errorText(e) }));
    }
    setBusy(({ [name]: _, ...rest }) => rest);
    refresh();
  };

  return (
    <Popover anchor={anchor} open={open} onClose={onClose} width={320} role="dialog" label="MCP servers" testId="chat-mcp-pop" {...CHAT_POP}>
      <div className="chat-pop chat-mcp-pop">
        <div className="chat-pop-headrow">
          <strong>MCP servers</strong>
          <span className="chat-spacer" />
          <button type="button" className="chat-pop-link" title="Check again" onClick={refresh}>
            Refresh
          </button>
          <button type="button" className="chat-pop-link" aria-label="Close" title="Close" onClick={onClose}>
            ×
          </button>
        </div>
        {load.kind === "checking" && <p className="chat-pop-note">Checking…</p>}
        {load.kind === "failed" && <p className="chat-pop-note is-error">Couldn't read the servers: {load.error}</p>}
        {load.kind === "ready" && load.servers.length === 0 && (
          <p className="chat-pop-note">
            No MCP servers in this workspace. Add one with <code>claude mcp add</code> in a terminal, or a <code>.mcp.json</code> in the project, then restart the chat.
          </p>
        )}
        {load.kind === "ready" &&
          load.servers.map((s) => {
            const doing = busy[s.name] ?? null;
            const row = serverRow(s, doing);
            return (
              <div key={s.name} className="chat-mcp-row" data-testid="chat-mcp-row">
                <div className="chat-mcp-line">
                  <span className={`chat-mcp-dot is-${s.status || "unknown"}`} />
                  <span className="chat-mcp-name">{s.name}</span>
                  <span className="chat-mcp-word">{row.word}</span>
                  {row.toolsText && <span className="chat-mcp-tools">{row.toolsText}</span>}
                  <span className="chat-spacer" />
                  {row.canReconnect && (
                    <button type="button" className="chat-pop-link" disabled={!!doing} onClick={() => void act(s.name, "reconnect")}>
                      Reconnect
                    </button>
                  )}
                  <span title={row.switchTitle}>
                    <Switch checked={row.on} disabled={!!doing} label={row.switchLabel} onChange={(v) => void act(s.name, v ? "on" : "off")} />
                  </span>
                </div>
                {row.note && <p className="chat-pop-note">{row.note}</p>}
                {errors[s.name] && <p className="chat-pop-note is-error">{errors[s.name]}</p>}
              </div>
            );
          })}
      </div>
    </Popover>
  );
}
