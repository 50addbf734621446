// The folder button of a chat's folder bar and its pop-over: start a new conversation in another
// folder, typed with completion or picked from the folders of the workspace's sessions.
import { useRef, useState } from "react";
import { Popover } from "../../common/Popover";
import { request as confirm } from "../../common/confirm";
import { toast } from "../../common/toasts";
import { tildify } from "../../lib/paths";
import { FolderField } from "../../common/FolderField";
import { useWorkspaceState } from "../../state/workspaceState";
import * as ops from "./ops";

/** Folders compared without a trailing "/" and without the "/private" macOS puts before /tmp and /var. */
export const sameFolder = (a: string | null | undefined, b: string | null | undefined): boolean => !!a && !!b && normFolder(a) === normFolder(b);
export const normFolder = (p: string): string => p.replace(/\/+$/, "").replace(/^\/private(?=\/(tmp|var|etc)(\/|$))/, "") || "/";

/** Other folders offered: the workspace's, then each session's chat and terminal folders, without repeats or the chat's own. */
export function otherFolders(workspaceFolder: string | null, sessions: ReadonlyArray<{ chatCwd?: string | null; cwd?: string | null }>, chatFolder: string | null, terminalFolder: string | null): string[] {
  const out: string[] = [];
  for (const f of [workspaceFolder, ...sessions.flatMap((s) => [s.chatCwd, s.cwd])]) {
    if (!f || sameFolder(f, chatFolder) || out.some((o) => sameFolder(o, f))) continue;
    out.push(f);
  }
  return out.slice(0, 6).filter((f) => !sameFolder(f, terminalFolder));
}

export function FolderButton({ sessionId, folder, hasItems }: { sessionId: string; folder: string | null; hasItems: boolean }) {
  const anchor = useRef<HTMLButtonElement>(null);
  const [open, setOpen] = useState(false);
  const [typed, setTyped] = useState("");
  const session = useWorkspaceState((s) => s.sessions.find((x) => x.id === sessionId));
  const allSessions = useWorkspaceState((s) => s.sessions);
  const sessions = allSessions.filter((x) => x.workspaceId === session?.workspaceId);
  const wsFolder = useWorkspaceState((s) => s.workspaces.find((w) => w.id === session?.workspaceId)?.cwd ?? null);
  const terminal = session?.cwd ?? null;

  const choose = async (raw: string) => {
    let dir: string;
    try {
      dir = await ops.resolveDir(raw);
    } catch {
      toast.error("No such folder", raw);
      return;
    }
    setOpen(false);
    if (sameFolder(dir, folder)) return;
    if (hasItems) {
      const ok = await confirm({ title: `New conversation in ${tildify(dir)}?`, message: "This one stays saved — reopen it with ··· → Resume a conversation.", confirmLabel: "Start new conversation" });
      if (!ok) return;
    }
    await ops.newChatInFolder(sessionId, dir);
  };

  return (
    <>
      <button ref={anchor} type="button" className={`chat-folder${open ? " is-open" : ""}`} title={folder ?? "Pick a folder"} onClick={() => setOpen(!open)}>
        <span aria-hidden>📁</span> {folder ? tildify(folder) : "Pick a folder"} <span aria-hidden>▾</span>
      </button>
      <Popover anchor={anchor} open={open} onClose={() => setOpen(false)} width={380} role="dialog" label="Conversation folder">
        <form className="chat-folder-pop" onSubmit={(e) => (e.preventDefault(), typed.trim() && void choose(typed.trim()))}>
          <div className="chat-pop-head">Start a new conversation in</div>
          <FolderField value={typed} onChange={setTyped} placeholder="~/projects/app — type to browse" label="Folder" onEnter={() => typed.trim() && void choose(typed.trim())} />
          {terminal && !sameFolder(terminal, folder) && (
            <>
              <div className="chat-pop-sub">The terminal's folder</div>
              <button type="button" className="chat-pop-row" onClick={() => void choose(terminal)}>{tildify(terminal)}</button>
            </>
          )}
          {otherFolders(wsFolder, sessions, folder, terminal).map((f) => (
            <button key={f} type="button" className="chat-pop-row" onClick={() => void choose(f)}>
              {tildify(f)}
            </button>
          ))}
        </form>
      </Popover>
    </>
  );
}
