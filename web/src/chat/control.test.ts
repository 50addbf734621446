import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { ChatGoneError, failChatRequests, pendingCount, request, setLineSender, settleResponse } from "./control";
import type { OutboundLine } from "./protocol";

let sent: { chat: string; line: OutboundLine }[];

beforeEach(() => {
  vi.useFakeTimers();
  sent = [];
  setLineSender(async (chat, line) => void sent.push({ chat, line }));
});
afterEach(() => vi.useRealTimers());

const lastId = () => (sent[sent.length - 1].line as { request_id: string }).request_id;
const settle = (request_id: string, body: Record<string, unknown>) =>
  settleResponse({ type: "control_response", response: { request_id, ...body } });

describe("control requests", () => {
  it("sends numbered requests and settles each with its own answer", async () => {
    const a = request("c1", { subtype: "get_settings" });
    const idA = lastId();
    const b = request("c1", { subtype: "mcp_status" });
    const idB = lastId();
    expect(idA).toMatch(/^cdw-\d+$/);
    expect(Number(idB.slice(4))).toBe(Number(idA.slice(4)) + 1);
    expect(sent[0].line).toEqual({ type: "control_request", request_id: idA, request: { subtype: "get_settings" } });
    settle(idB, { subtype: "success", response: { mcpServers: [] } });
    settle(idA, { subtype: "success" });
    await expect(a).resolves.toEqual({});
    await expect(b).resolves.toEqual({ mcpServers: [] });
    expect(pendingCount()).toBe(0);
  });

  it.each([
    ["with its error", { subtype: "error", error: "nope" }, "nope"],
    ["without an error text", { subtype: "error" }, "request failed"],
  ])("fails on an error answer %s", async (_n, body, text) => {
    const p = request("c1", { subtype: "interrupt" });
    settle(lastId(), body);
    await expect(p).rejects.toThrow(text);
  });

  it.each([
    ["interrupt", 15_000],
    ["initialize", 30_000],
    ["initialize", 90_000],
  ])("%s times out after exactly %d ms, and a late answer changes nothing", async (subtype, ms) => {
    const p = request("c1", { subtype }, ms);
    const id = lastId();
    let failed: unknown = null;
    p.catch((e) => (failed = e));
    await vi.advanceTimersByTimeAsync(ms - 1);
    expect(failed).toBeNull();
    await vi.advanceTimersByTimeAsync(1);
    expect(String(failed)).toContain(`${subtype} timed out`);
    settle(id, { subtype: "success", response: { late: true } });
    expect(pendingCount()).toBe(0);
  });

  it("fails at once when the line cannot be sent", async () => {
    setLineSender(async () => {
      throw new Error("pipe closed");
    });
    await expect(request("c1", { subtype: "interrupt" })).rejects.toThrow("pipe closed");
    expect(pendingCount()).toBe(0);
  });

  it("a chat that ends fails only its own requests, as chat-gone", async () => {
    const mine = request("c1", { subtype: "get_usage" });
    const other = request("c2", { subtype: "get_usage" });
    const otherId = lastId();
    failChatRequests("c1", "stopped");
    await expect(mine).rejects.toBeInstanceOf(ChatGoneError);
    await expect(mine).rejects.toThrow("stopped");
    expect(pendingCount("c2")).toBe(1);
    settle(otherId, { subtype: "success", response: { ok: 1 } });
    await expect(other).resolves.toEqual({ ok: 1 });
  });
});
