import { describe, expect, it } from "vitest";
import { installFakeChatBackEnd } from "../test/fakeChatBackEnd";
import { type SessionEntry, useWorkspaceState } from "../state/workspaceState";
import { parseClaudeArgs, toggleChatView } from "./handoff";
import { agentEntry, CHAT_AGENTS, installCommand } from "../state/chatAgents";

const ID = "0123abcd-4567-89ab-CDEF-0123456789ab";

describe("claude arguments of a terminal hand-off", () => {
  it.each([
    [["--resume", ID], { resume: ID, pickResume: false, prompt: null }],
    [[`--resume=${ID}`, "fix", "it"], { resume: ID, prompt: "fix it" }],
    [["-r"], { resume: null, pickResume: true }],
    [["-r", "notanid"], { pickResume: true, prompt: "notanid" }],
    [["-c", "go"], { continueLast: true, prompt: "go" }],
    [["--model", "opus", "--effort=max"], { model: "opus", effort: "max" }],
    [["--dangerously-skip-permissions"], { mode: "bypassPermissions" }],
    [["--permission-mode", "manual"], { mode: null, ignored: ["--permission-mode manual"] }],
    [["--effort", "huge", "-p", "--verbose"], { effort: null, ignored: ["--effort huge", "-p", "--verbose"] }],
    [["--", "-not", "a flag"], { prompt: "-not a flag", ignored: [] }],
  ])("%j", (args, expected) => {
    expect(parseClaudeArgs(args)).toMatchObject(expected);
  });
});

describe("agent registry", () => {
  it("reads unknown and missing ids as Claude", () => {
    expect(agentEntry("nope").id).toBe("claude");
    expect(agentEntry(null).id).toBe("claude");
    expect(CHAT_AGENTS.map((a) => a.id)).toEqual(["claude", "codex", "gemini", "copilot", "opencode", "qwen", "goose"]);
  });

  it.each([
    ["qwen", "npm install -g @qwen-code/qwen-code@latest"],
    ["codex", "npm install -g @openai/codex"],
    ["claude", "curl -fsSL https://claude.ai/install.sh | bash"],
  ])("the install command of %s", (id, command) => expect(installCommand(agentEntry(id))).toBe(command));
});

describe("switching a session between chat and terminal", () => {
  it.each<[Partial<SessionEntry>, string]>([
    [{ kind: "ssh", agentView: "terminal", cwd: "/w" }, "terminal"],
    [{ agentView: "terminal", cwd: null }, "chat"],
    [{ agentView: "chat", cwd: "/w" }, "terminal"],
    [{ agentView: "terminal", cwd: "/w" }, "chat"],
  ])("%j ends on %s", async (fields, view) => {
    installFakeChatBackEnd();
    useWorkspaceState.setState({ sessions: [{ id: "s", workspaceId: "ws", createdAt: 0, ...fields }] });
    await toggleChatView("s");
    expect(useWorkspaceState.getState().sessions[0].agentView).toBe(view);
  });
});
