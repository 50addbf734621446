import { describe, expect, it } from "vitest";
import type { SessionEntry } from "../workspace/workspaceState";
import { effectiveLayout, sessionLabels, tabsThatFit } from "./stageModel";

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
    expect(sessionLabels([s("a", { name: "dev", cwd: "/p/web" }), s("b", { name: "Dev", cwd: "/p/api" })])).toEqual({ a: "dev · web", b: "Dev · api" });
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
