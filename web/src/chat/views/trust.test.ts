import { beforeEach, describe, expect, it } from "vitest";
import { useConfirm } from "../../common/confirm";
import type { FolderCheck } from "../chatCommands";
import { TRUST_KEY, copyTrust, storeTrust, trustedEntry } from "../trustStore";
import { trustPrompt, trustPromptText } from "./trust";

const hooks = { file: ".claude/settings.json", what: "Hooks (run commands): Stop", hash: "h1" };
const mcp = { file: ".mcp.json", what: "MCP server “db” runs npx", hash: "h2" };

async function answerPrompt(yes: boolean) {
  await new Promise((r) => setTimeout(r, 0));
  const cur = useConfirm.getState().current;
  if (!cur) throw new Error("no prompt");
  useConfirm.getState().answer(cur.id, yes ? "confirm" : "cancel");
  return cur;
}

describe("trust gate", () => {
  beforeEach(() => {
    localStorage.clear();
    useConfirm.setState({ current: null, queue: [] });
  });

  const check = (folder: string, findings: FolderCheck["findings"]): FolderCheck => ({ folder, findings, mcpServers: [] });

  it("asks once for two starts, stores the trust and then passes silently", async () => {
    const c = check("/p/app", [hooks, mcp]);
    const a = trustPrompt("w", c);
    const b = trustPrompt("w", c);
    const shown = await answerPrompt(true);
    expect(shown.confirmLabel).toBe("Trust and start");
    expect(shown.danger).toBe(true);
    expect(shown.message).toContain("“app”");
    expect([await a, await b]).toEqual([true, true]);
    expect(useConfirm.getState().current).toBeNull();
    expect(trustedEntry("w", "/p/app")).toEqual({ h1: ".claude/settings.json: Hooks (run commands): Stop", h2: ".mcp.json: MCP server “db” runs npx" });
    expect(await trustPrompt("w", check("/p/app", [mcp]))).toBe(true);
    expect(useConfirm.getState().current).toBeNull();
  });

  it("declining answers no and stores nothing", async () => {
    const a = trustPrompt("w", check("/p", [hooks]));
    await answerPrompt(false);
    expect(await a).toBe(false);
    expect(localStorage.getItem(TRUST_KEY)).toBeNull();
  });

  it("a hashless finding is never covered by the store", async () => {
    const failed = check("/p", [{ file: "/p", what: "Its Claude settings couldn't be checked (boom)" }]);
    const a = trustPrompt("w", failed);
    await answerPrompt(true);
    expect(await a).toBe(true);
    const again = trustPrompt("w", failed);
    await answerPrompt(true);
    expect(await again).toBe(true);
  });

  it("marks changed and new findings against the stored labels", () => {
    storeTrust("w", "/p", [hooks]);
    const changed = { ...hooks, hash: "h1b" };
    const text = trustPromptText("/p", [changed, mcp], trustedEntry("w", "/p"));
    expect(text.items).toEqual([".claude/settings.json: Hooks (run commands): Stop — changed since you trusted it", ".mcp.json: MCP server “db” runs npx — new"]);
    expect(text.message).toMatch(/^This folder's Claude settings changed since you trusted it/);
  });

  it("reads damaged entries as none, copies to worktrees and drops the old key", () => {
    localStorage.setItem("caldrow.trustedFolders.v1", "{}");
    localStorage.setItem(TRUST_KEY, JSON.stringify({ w: { "/bad": [1], "/p": { h1: "x" } } }));
    expect(trustedEntry("w", "/bad")).toBeNull();
    copyTrust("w", "/p", "/wt");
    expect(trustedEntry("w", "/wt")).toEqual({ h1: "x" });
    expect(localStorage.getItem("caldrow.trustedFolders.v1")).toBeNull();
  });
});
