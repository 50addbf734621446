import { beforeEach, describe, expect, it } from "vitest";
import type { FakeBridge } from "../../test/fakeBridge";
import { installFakeChatBackEnd } from "../../test/fakeChatBackEnd";
import { useWorkspaceState } from "../../state/workspaceState";
import { installChatChannel } from "../channel";
import { setTrustPrompt } from "../trust";
import { resetTransportForTests } from "../transport";
import { resumeInChat } from "./ops";

const ID = "ses-r";
let bridge: FakeBridge;

beforeEach(() => {
  resetTransportForTests();
  installChatChannel();
  bridge = installFakeChatBackEnd();
  setTrustPrompt(async () => false);
});

describe("resuming an earlier conversation from the picker", () => {
  it.each([
    { name: "Codex", agent: "codex", model: "gpt-5-codex", want: { chatAgent: undefined, chatModel: null } },
    { name: "Gemini CLI", agent: "gemini", model: null, want: { chatAgent: undefined, chatModel: null } },
    { name: "Claude", agent: undefined, model: "opus", want: { chatAgent: undefined, chatModel: "opus" } },
  ])("a $name chat continues the Claude Code conversation as a Claude chat", async ({ agent, model, want }) => {
    useWorkspaceState.setState({
      workspaces: [{ id: "ws", name: "Lab", agent: "claude", color: "blue", created_at: 0, cwd: "/w" }],
      sessions: [{ id: ID, workspaceId: "ws", createdAt: 0, cwd: "/w", agentView: "chat", chatAgent: agent, chatModel: model, chatMode: "plan" }],
    });
    await resumeInChat(ID, "claude-conv-1", "/w/app");
    const s = useWorkspaceState.getState().sessions[0];
    expect(s).toMatchObject({ ...want, claudeSessionId: "claude-conv-1", chatCwd: "/w/app" });
    expect(s.chatMode).toBe(agent ? null : "plan");
    expect(bridge.callsOf("chat_start").at(-1)).toMatchObject({ resume: "claude-conv-1", cwd: "/w/app", agent: null });
  });
});
