import { beforeEach, describe, expect, it } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { useWorkspaceState } from "../../workspace/workspaceState";
import { useChatStore } from "../store";
import { INITIAL_CHAT, type ChatItem, type ChatModel } from "../model";
import { ChatView } from "./ChatView";

function seed(items: ChatItem[], extra: Partial<ChatModel> = {}, chatAgent?: string) {
  useWorkspaceState.setState({ sessions: [{ id: "c1", workspaceId: "w", createdAt: 1, agentView: "chat", cwd: "/p", chatCwd: "/p", chatAgent }], workspaces: [] });
  useChatStore.setState({ chats: { c1: { ...INITIAL_CHAT, phase: "ready", cwd: "/p", items, ...extra } }, meta: {} });
}

// Notices are the cheapest blocks to draw, so the window's size is what the test measures.
const notices = (n: number): ChatItem[] => Array.from({ length: n }, (_, i) => ({ kind: "notice", id: `n${i}`, text: `line ${i}`, tone: "info" }));

describe("chat view", () => {
  beforeEach(() => {
    installFakeBridge({ git_changes: () => ({ isRepo: false, branch: null, files: [] }) });
  });

  it("shows the empty state with starters", () => {
    seed([]);
    render(<ChatView sessionId="c1" active focused />);
    expect(screen.getByText("What should Claude do?")).toBeTruthy();
    expect(screen.getByText("Explain this codebase")).toBeTruthy();
  });

  it("draws the last 200 blocks and widens the window by 200", () => {
    seed(notices(450));
    const { container } = render(<ChatView sessionId="c1" active focused />);
    expect(container.querySelectorAll(".chat-notice")).toHaveLength(200);
    fireEvent.click(screen.getByText("Show 200 earlier"));
    expect(container.querySelectorAll(".chat-notice")).toHaveLength(400);
    expect(screen.getByText("Show 50 earlier")).toBeTruthy();
  });

  it("shows a pending permission ask as a card and the status line while working", () => {
    seed([{ kind: "user", id: "u1", text: "go", images: 0 }], {
      phase: "working",
      turn: { startedAt: Date.now() - 3000, tokens: 1200, msgTokens: 0, thinking: false, from: 0 },
      asks: [{ subtype: "can_use_tool", requestId: "r1", tool_name: "Bash", input: { command: "ls" } }],
    });
    const { container, rerender } = render(<ChatView sessionId="c1" active focused />);
    expect(screen.getByText("Run this command?")).toBeTruthy();
    expect(container.querySelector(".chat-working")).toBeNull();
    useChatStore.setState((s) => ({ chats: { c1: { ...s.chats.c1, asks: [] } } }));
    rerender(<ChatView sessionId="c1" active focused />);
    expect(container.querySelector(".chat-working")?.textContent).toMatch(/Working 3s · 1\.2k tokens/);
  });

  it.each([
    ["claude", "Claude", true],
    ["codex", "Codex", false],
    ["gemini", "Gemini CLI", false],
  ])("a %s chat speaks of its agent and offers the permission modes; only Claude Code has the usage gauge", (agent, label, claudeOnly) => {
    seed([], {}, agent);
    const { container } = render(<ChatView sessionId="c1" active focused />);
    expect(screen.getByText(`What should ${label} do?`)).toBeTruthy();
    expect(screen.getByRole("textbox", { name: `Message ${label}` }).getAttribute("placeholder")).toBe(`Message ${label} — / for prompts, @ for files`);
    expect(screen.getByRole("button", { name: `Exit ${label}` })).toBeTruthy();
    expect(container.querySelector(".chat-mode-chip")?.textContent).toBe("Ask");
    expect(!!container.querySelector(".chat-gauge")).toBe(claudeOnly);
  });
});
