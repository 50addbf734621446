// A chat session's tile: the chat above, and below it the drawer with the session's own terminal,
// mounted once first opened and kept mounted after.
import { useRef, useState } from "react";
import { ErrorBoundary } from "../../common/ErrorBoundary";
import { tildify } from "../../lib/paths";
import { TerminalView } from "../../terminal/TerminalView";
import { drawerHeight, useDrawer } from "../../state/drawer";
import { useStartCommands } from "../../state/terminalStores";
import type { SessionEntry } from "../../state/workspaceState";
import { ChatView } from "./ChatView";
import { sameFolder } from "./FolderButton";
import * as ops from "./ops";
import { shortcutLabel } from "../../lib/keymap";
import "./chat.css";

interface Props {
  session: SessionEntry;
  shown: boolean;
  focused: boolean;
  tileW?: number;
  tileH?: number;
}

// The height a chat needs for its folder line above a composer. In a shorter block (six chats
// stacked beside a main one in a small window) what doesn't fit is cut off at the block's edge
// rather than drawn over the blocks below it.
const CHAT_FITS_PX = 200;

export function ChatSession({ session, shown, focused, tileW, tileH }: Props) {
  const id = session.id;
  const drawer = useDrawer((s) => s.drawers[id]);
  const focusPane = useDrawer((s) => s.focus[id] ?? "chat");
  const startCommand = useStartCommands((s) => s.bySession[id] ?? null);
  const open = drawer?.open ?? false;
  const [everOpened, setEverOpened] = useState(open);
  if (open && !everOpened) setEverOpened(true);
  const h = tileH ?? 400;
  const height = open ? drawerHeight(drawer?.frac ?? 0.34, h) : 30;
  const cramped = h - height < CHAT_FITS_PX;
  const chatCwd = ops.useChatCwd(id);
  const terminal = session.cwd ?? null;
  const chatFolder = session.chatCwd ?? null;
  const offerNewChat = !!terminal && !sameFolder(terminal, chatFolder) && !sameFolder(terminal, chatCwd);
  const dragging = useRef(false);

  const onHeadDown = (e: React.PointerEvent) => {
    if (!open || (e.target as HTMLElement).closest("button")) return;
    const box = (e.currentTarget as HTMLElement).closest(".chat-session")?.getBoundingClientRect();
    if (!box) return;
    dragging.current = true;
    const move = (ev: PointerEvent) => useDrawer.getState().set(id, { frac: (box.top + box.height - ev.clientY) / box.height }, false);
    const up = () => {
      dragging.current = false;
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      useDrawer.getState().set(id, {});
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const toggleTitle = `${open ? "Fold" : "Show"} the terminal (${shortcutLabel("chatDrawer")})`;
  return (
    <div className="chat-session" data-testid="chat-session">
      <div className={`chat-session-chat${cramped ? " is-cramped" : ""}`}>
        <ErrorBoundary name="chat" variant="panel">
          <ChatView sessionId={id} active={shown} focused={focused && focusPane === "chat"} />
        </ErrorBoundary>
      </div>
      <div className="chat-drawer" style={{ height }} onMouseDown={() => useDrawer.getState().setFocus(id, "terminal")}>
        <div
          className={`chat-drawer-head${open ? " is-open" : ""}`}
          title={open ? "Drag to resize · double-click to fold" : undefined}
          onPointerDown={onHeadDown}
          onDoubleClick={(e) => !(e.target as HTMLElement).closest("button") && useDrawer.getState().toggle(id)}
        >
          <button type="button" title={toggleTitle} onClick={() => useDrawer.getState().toggle(id)}>
            {open ? "▾" : "▸"} Terminal {terminal ? <span className="chat-drawer-folder">{tildify(terminal)}</span> : null}
          </button>
          <span className="chat-spacer" />
          {offerNewChat && (
            <button type="button" title={`Start a new conversation in ${tildify(terminal!)}`} onClick={() => void ops.newChatInFolder(id, terminal!)}>
              New chat here
            </button>
          )}
          {open && (
            <button type="button" title={`Hide the terminal (${shortcutLabel("chatDrawer")})`} aria-label="Hide the terminal" onClick={() => useDrawer.getState().toggle(id)}>
              ×
            </button>
          )}
        </div>
        {everOpened && (
          <div className="chat-drawer-body" style={{ display: open ? undefined : "none" }}>
            <ErrorBoundary name="terminal" variant="panel">
              <TerminalView
                sessionId={id}
                workspaceId={session.workspaceId}
                active={shown && open}
                focused={focused && focusPane === "terminal"}
                initialCwd={session.cwd ?? null}
                argv={session.argv ?? null}
                startCommand={startCommand}
                hasChat
                tileW={tileW}
                tileH={Math.max(0, height - 30)}
              />
            </ErrorBoundary>
          </div>
        )}
      </div>
    </div>
  );
}
