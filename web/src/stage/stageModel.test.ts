import { describe, expect, it } from "vitest";
import type { SessionEntry } from "../state/workspaceState";
import { effectiveLayout, tabsThatFit } from "./stageModel";
import { sessionLabels, type ShownLabels } from "../state/sessionLabels";

const s = (id: string, extra: Partial<SessionEntry> = {}): SessionEntry => ({ id, workspaceId: "w", createdAt: 0, ...extra });

describe("session labels", () => {
  it("chats named claude show the agent; equal folders are numbered", () => {
    expect(sessionLabels([s("a", { agentView: "chat", name: "CLAUDE" }), s("b", { cwd: "/x/api" }), s("c", { cwd: "/y/api" }), s("d")])).toEqual({
      a: "Claude", b: "api", c: "api 2", d: "shell",
    });
  });

  it("chats show their agent's label from the registry; unknown agents run as Claude", () => {
    const chat = (id: string, chatAgent?: string) => s(id, { agentView: "chat", chatAgent });
    expect(sessionLabels([chat("a", "codex"), chat("b", "gemini"), chat("c", "copilot"), chat("d", "goose"), chat("e", "nobody"), chat("f")])).toEqual({
      a: "Codex", b: "Gemini CLI", c: "GitHub Copilot CLI", d: "goose", e: "Claude", f: "Claude 2",
    });
  });

  it("equal names with distinct folders take the folder", () => {
    expect(sessionLabels([s("a", { name: "dev", cwd: "/p/web" }), s("b", { name: "Dev", cwd: "/p/api" })], new Map())).toEqual({ a: "dev · web", b: "Dev · api" });
  });

  it("a label once shown stays when a neighbour changes", () => {
    const shown: ShownLabels = new Map();
    const chat = s("c", { agentView: "chat" });
    const t1 = s("t1", { cwd: "/p/repo" });
    const t2 = s("t2", { cwd: "/q/repo" });
    const t3 = s("t3", { cwd: "/r/repo" });
    expect(sessionLabels([t1, chat, t2, t3], shown)).toEqual({ t1: "repo", c: "Claude", t2: "repo 2", t3: "repo 3" });
    // The first terminal starts claude and becomes a chat placed before the old one.
    const t1Chat = { ...t1, agentView: "chat" as const };
    expect(sessionLabels([t1Chat, chat, t2, t3], shown)).toEqual({ t1: "Claude 2", c: "Claude", t2: "repo 2", t3: "repo 3" });
    // Closing one leaves the others as they were; a newcomer takes a free label.
    expect(sessionLabels([t1Chat, chat, t3], shown)).toEqual({ t1: "Claude 2", c: "Claude", t3: "repo 3" });
    expect(sessionLabels([t1Chat, chat, t3, s("t4", { cwd: "/s/repo" })], shown)).toMatchObject({ t3: "repo 3", t4: "repo 2" });
    // A session's own new name is shown at once.
    expect(sessionLabels([{ ...t3, name: "server" }], shown)).toEqual({ t3: "server" });
  });
});

describe("effective layout", () => {
  const ws = { id: "w", name: "w", agent: "claude", color: "", created_at: 0 };
  it("a never-arranged auto workspace shows main-right with its chat first", () => {
    const order = [s("t1"), s("t2"), s("c", { agentView: "chat" })];
    const e = effectiveLayout(ws, [], order);
    expect(e.layout).toBe("main-right");
    expect(e.implicit).toBe(true);
    expect(e.order.map((x) => x.id)).toEqual(["c", "t1", "t2"]);
    expect(effectiveLayout(ws, ["w"], order)).toMatchObject({ layout: "auto", implicit: false });
    expect(effectiveLayout({ ...ws, layout: "rows" }, [], order).layout).toBe("rows");
  });
});

describe("tabs of the single view", () => {
  it.each<[string, number[], number, number, number[]]>([
    ["all fit", [60, 60, 60], 1, 200, [0, 1, 2]],
    ["the shown one first, then the others in order beside +n", [60, 60, 60, 60], 3, 220, [0, 1, 3]],
    ["a wide early tab stops the filling, later ones go behind +n", [60, 150, 30, 30], 0, 200, [0]],
    ["the shown tab stays even when alone it hardly fits", [60, 60, 60], 2, 70, [2]],
  ])("%s", (_what, widths, shown, room, visible) => expect(tabsThatFit(widths, shown, room, 30)).toEqual(visible));
});
