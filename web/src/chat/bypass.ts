// Whether Claude chats may run in Bypass: not when Caldrow runs as root, which Claude Code
// refuses. Asked of the back end once; the answer is the one-line reason, or null.
import { useEffect, useState } from "react";
import { chatCommands } from "./chatCommands";

let asked: Promise<string | null> | null = null;
let known: string | null = null;

export function bypassReason(): Promise<string | null> {
  asked ??= chatCommands.bypassReason().then(
    (reason) => (known = typeof reason === "string" && reason ? reason : null),
    () => null,
  );
  return asked;
}

/** The reason for a Claude chat's mode picker (null for other agents, or once it may). */
export function useBypassReason(claude: boolean): string | null {
  const [reason, setReason] = useState<string | null>(claude ? known : null);
  useEffect(() => {
    if (!claude) return setReason(null);
    let live = true;
    void bypassReason().then((r) => live && setReason(r));
    return () => {
      live = false;
    };
  }, [claude]);
  return reason;
}

/** For tests: forget the answer. */
export function resetBypassReason(): void {
  asked = null;
  known = null;
}
