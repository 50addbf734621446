import { beforeEach, describe, expect, it } from "vitest";
import { installFakeBridge } from "../../test/fakeBridge";
import { useConfirm } from "../../common/confirm";
import { TRUST_KEY, copyTrust, storeTrust, trustGate, trustPromptText, trustedEntry } from "./trust";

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

  it("starts without a prompt when nothing is found", async () => {
    installFakeBridge({ chat_folder_check: () => ({ folder: "/p", findings: [], mcpServers: [] }) });
    expect(await trustGate("w", "/p")).toEqual({ ok: true, mcpServers: [], hashes: [] });
    expect(useConfirm.getState().current).toBeNull();
  });

  it("asks once for two starts, stores the trust and then passes silently", async () => {
    installFakeBridge({ chat_folder_check: () => ({ folder: "/p/app", findings: [hooks, mcp], mcpServers: ["db"] }) });
    const a = trustGate("w", "/p/app");
    const b = trustGate("w", "/p/app");
    const shown = await answerPrompt(true);
    expect(shown.confirmLabel).toBe("Trust and start");
    expect(shown.message).toContain("“app”");
    expect(await a).toEqual({ ok: true, mcpServers: ["db"], hashes: ["h1", "h2"] });
    expect((await b).ok).toBe(true);
    expect(useConfirm.getState().current).toBeNull();
    expect(trustedEntry("w", "/p/app")).toEqual({ h1: ".claude/settings.json: Hooks (run commands): Stop", h2: ".mcp.json: MCP server “db” runs npx" });
    expect((await trustGate("w", "/p/app")).ok).toBe(true);
  });

  it("declining answers not ok and stores nothing", async () => {
    installFakeBridge({ chat_folder_check: () => ({ folder: "/p", findings: [hooks], mcpServers: [] }) });
    const a = trustGate("w", "/p");
    await answerPrompt(false);
    expect((await a).ok).toBe(false);
    expect(localStorage.getItem(TRUST_KEY)).toBeNull();
  });

  it("a failed check is one hashless finding that always asks", async () => {
    installFakeBridge({ chat_folder_check: () => { throw "boom"; } });
    const a = trustGate("w", "/p");
    const shown = await answerPrompt(true);
    expect(shown.items).toEqual(["/p: Its Claude settings couldn't be checked (boom)"]);
    expect((await a).hashes).toEqual([]);
    const again = trustGate("w", "/p");
    await answerPrompt(true);
    await again;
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
