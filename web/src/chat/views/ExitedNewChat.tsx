// An exited chat whose folder is gone offers a new chat where its terminal is.
import { tildify } from "../../lib/paths";
import { sameFolder } from "./FolderButton";
import * as ops from "./ops";

export function ExitedNewChat({ sessionId, errorKind, folder, terminalFolder }: { sessionId: string; errorKind: string | null; folder: string | null; terminalFolder: string | null }) {
  if (errorKind !== "missing-folder" || !terminalFolder || sameFolder(folder, terminalFolder)) return null;
  return (
    <button type="button" className="chat-btn" title={tildify(terminalFolder)} onClick={() => void ops.newChatInFolder(sessionId, terminalFolder)} data-testid="chat-exited-new-here">
      Start a new chat in the terminal's folder
    </button>
  );
}
