// The folder trust gate a Claude chat passes before it starts: a project folder's own Claude
// settings and MCP servers can run commands, so findings need the user's approval first. The view
// that asks the user installs its prompt; without one, a folder with findings is not trusted.
import { errorText } from "../ipc/errors";
import { chatCommands, type FolderCheck } from "./chatCommands";

export type GateAnswer =
  | { kind: "trusted"; hashes: string[]; mcpServers: string[] }
  | { kind: "refused" }
  | { kind: "cancelled" };

/** Asks the user about a folder's findings; answers whether they trust them. */
export type TrustPrompt = (workspaceId: string | null, check: FolderCheck) => Promise<boolean>;

let prompt: TrustPrompt = async () => false;
export function setTrustPrompt(p: TrustPrompt): void {
  prompt = p;
}

/** Hashless on purpose: no stored trust can cover it. */
function uncheckedFinding(folder: string | null, error: unknown): FolderCheck["findings"][number] {
  return { file: folder || "This folder", what: `Its Claude settings couldn't be checked (${errorText(error)})` };
}

const open = new Map<string, Promise<GateAnswer>>();

/** One prompt per (workspace, folder) at a time: concurrent starts share it. */
export function runTrustGate(workspaceId: string | null, folder: string | null): Promise<GateAnswer> {
  const key = `${workspaceId ?? ""}\u0000${folder ?? ""}`;
  const existing = open.get(key);
  if (existing) return existing;
  const run = (async (): Promise<GateAnswer> => {
    let check: FolderCheck;
    try {
      check = await chatCommands.folderCheck(workspaceId, folder);
    } catch (e) {
      // A folder we couldn't read may still hold settings that run commands: ask, every time.
      check = { folder, findings: [uncheckedFinding(folder, e)], mcpServers: [] };
    }
    const mcpServers = Array.isArray(check.mcpServers) ? check.mcpServers.filter((s): s is string => typeof s === "string") : [];
    const findings = Array.isArray(check.findings) ? check.findings : [];
    if (findings.length === 0) return { kind: "trusted", hashes: [], mcpServers };
    const ok = await prompt(workspaceId, check).catch(() => false);
    const hashes = findings.flatMap((f) => (typeof f.hash === "string" && f.hash ? [f.hash] : []));
    return ok ? { kind: "trusted", hashes, mcpServers } : { kind: "refused" };
  })().finally(() => open.delete(key));
  open.set(key, run);
  return run;
}
