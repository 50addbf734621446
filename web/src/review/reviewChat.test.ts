import { afterEach, describe, expect, it } from "vitest";
import { useChatStore } from "../chat/store";
import { INITIAL_CHAT, type ChatModel } from "../chat/model";
import type { SessionEntry } from "../state/workspaceState";
import { chatOfFolder, commentMessage, lastChatText } from "./reviewChat";

const session = (id: string, over: Partial<SessionEntry>): SessionEntry => ({ id, workspaceId: "w1", createdAt: 0, agentView: "chat", ...over });

describe("the chat of the folder under review", () => {
  const sessions = [
    session("term", { agentView: "terminal", cwd: "/repo" }),
    session("other-ws", { workspaceId: "w2", chatCwd: "/repo" }),
    session("sibling", { chatCwd: "/repo-two" }),
    session("inside", { cwd: "/elsewhere", chatCwd: "/repo/src" }),
    session("exact", { chatCwd: "/repo" }),
  ];
  it.each([
    ["/repo", "w1", "inside"],
    ["/repo/src", "w1", "inside"],
    ["/repo-two", "w1", "sibling"],
    ["/repo", "w2", "other-ws"],
    ["/nowhere", "w1", null],
    ["/repo", null, null],
  ])("root %s in %s → %s", (root, ws, want) => {
    expect(chatOfFolder(sessions, ws, root)?.id ?? null).toBe(want);
  });
});

describe("a comment on a diff row", () => {
  it.each([
    [{ kind: "add", oldNo: null, newNo: 7, text: "let x = 1;" }, "Review comment on `src/a.ts` line 7:\n```\n+ let x = 1;\n```\nUse const"],
    [{ kind: "del", oldNo: 4, newNo: null, text: "old()" }, "Review comment on `src/a.ts` line 4:\n```\n- old()\n```\nUse const"],
    [{ kind: "ctx", oldNo: 3, newNo: 5, text: "same" }, "Review comment on `src/a.ts` line 5:\n```\nsame\n```\nUse const"],
    [{ kind: "note", oldNo: null, newNo: null, text: "\\ No newline at end of file" }, "Review comment on `src/a.ts`:\n```\n\\ No newline at end of file\n```\nUse const"],
  ] as const)("%o", (row, want) => {
    expect(commentMessage("src/a.ts", row, "  Use const \n")).toBe(want);
  });
});

describe("the chat's last text", () => {
  afterEach(() => useChatStore.setState({ chats: {} }));
  const withItems = (items: ChatModel["items"]) => useChatStore.setState({ chats: { c1: { ...INITIAL_CHAT, items } } });

  it("takes the last reply, white space collapsed and cut to 600 characters", () => {
    withItems([
      { kind: "text", id: "t1", text: "earlier", streaming: false },
      { kind: "text", id: "t2", text: `  Fixed   the\n\nbug. ${"x".repeat(700)}`, streaming: false },
      { kind: "notice", id: "n1", text: "a notice", tone: "info" },
    ] as ChatModel["items"]);
    const text = lastChatText("c1")!;
    expect(text.startsWith("Fixed the bug. xxx")).toBe(true);
    expect(text).toHaveLength(600);
  });

  it("is null for a chat without a reply", () => {
    withItems([{ kind: "notice", id: "n1", text: "a notice", tone: "info" }] as ChatModel["items"]);
    expect(lastChatText("c1")).toBeNull();
    expect(lastChatText("missing")).toBeNull();
  });
});
