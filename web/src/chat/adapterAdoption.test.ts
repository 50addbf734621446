import { describe, expect, it } from "vitest";
import type { Json } from "./adapterKit";
import { readJournal, replayJournal } from "./adapterAdoption";
import { CodexAdapter } from "./codex/codexAdapter";
import { AcpAdapter } from "./acp/acpAdapter";
import { agentEntry } from "../state/chatAgents";
import { answer, chatAsking, Journaled, note, OPTIONS, user } from "./journalTesting";
import type { OutboundLine } from "./protocol";

const texts = (history: string[]) =>
  history.map((l) => JSON.parse(l)).map((m) => `${m.type}:${m.message.content.map((b: Json) => b.text ?? b.type).join("")}`);

describe("an adapter's chat rebuilt from its journal", () => {
  it("shows the conversation, asks the open question again and goes on as the gone adapter would", () => {
    const old = chatAsking();
    old.crash();
    const fresh = new CodexAdapter(OPTIONS);
    const replayed = replayJournal(fresh, old.journal);

    expect(texts(replayed.history)).toEqual(["user:hi", "assistant:Hello", "user:build it", "assistant:tool_use"]);
    expect(replayed.working).toBe(true);
    expect(replayed.asks).toEqual([expect.objectContaining({ type: "control_request", request: expect.objectContaining({ subtype: "can_use_tool", tool_name: "Bash" }) })]);
    expect(replayed.unseen).toEqual([]);
    expect(replayed.toAgent).toEqual([]);

    // The user's answer on the new page reaches the agent as the old page's would have.
    const requestId = replayed.asks[0].request_id as string;
    expect(fresh.fromChat(answer(requestId) as unknown as OutboundLine)).toEqual(old.adapter.fromChat(answer(requestId) as unknown as OutboundLine));
    const done = note("turn/completed", { turn: { id: "turn-2", status: "completed" } });
    expect(fresh.fromAgent(JSON.stringify(done))).toEqual(old.adapter.fromAgent(JSON.stringify(done)));
  });

  it("tells what came while no page showed the chat as it comes, and sends what never reached the agent", () => {
    const old = chatAsking();
    old.page(answer("codex-ask-1"));
    // The answer was made but the page died before the back end wrote it.
    old.journal.written -= 1;
    const lost = old.made[old.made.length - 1];
    old.crash();
    old.agent(note("item/completed", { item: { type: "commandExecution", id: "c1", command: "make", status: "completed", exitCode: 0, aggregatedOutput: "ok" } }));
    old.agent(note("turn/completed", { turn: { id: "turn-2", status: "completed" } }));

    const replayed = replayJournal(new CodexAdapter(OPTIONS), old.journal);
    expect(replayed.toAgent).toEqual([lost]);
    expect(replayed.asks).toEqual([]);
    expect(replayed.working).toBe(true);
    expect(replayed.unseen.map((m) => m.type)).toContain("result");
    expect(replayed.unseen.some((m) => m.type === "user")).toBe(true);
  });

  it("asks nothing again once the turn is over, and holds no turn open", () => {
    const old = chatAsking();
    old.agent(note("turn/completed", { turn: { id: "turn-2", status: "interrupted" } }));
    old.crash();
    const replayed = replayJournal(new CodexAdapter(OPTIONS), old.journal);
    expect(replayed.asks).toEqual([]);
    expect(replayed.working).toBe(false);
  });

  it("an ACP chat rebuilt mid-turn answers the new page's start itself and ends its turn as the gone one would", () => {
    const make = () => new AcpAdapter(agentEntry("gemini"), OPTIONS);
    const old = new Journaled(make());
    old.page({ type: "control_request", request_id: "init-1", request: { subtype: "initialize" } });
    old.agent({ jsonrpc: "2.0", id: old.sent("initialize").id, result: { protocolVersion: 1, agentCapabilities: { loadSession: true } } });
    old.agent({ jsonrpc: "2.0", id: old.sent("session/new").id, result: { sessionId: "s1" } });
    old.page(user("hi"));
    const prompt = old.sent("session/prompt");
    old.agent({ jsonrpc: "2.0", method: "session/update", params: { sessionId: "s1", update: { sessionUpdate: "agent_message_chunk", content: { type: "text", text: "Hel" } } } });
    old.crash();

    const fresh = make();
    const replayed = replayJournal(fresh, old.journal);
    expect(replayed.working).toBe(true);
    expect(replayed.toAgent).toEqual([]);
    const again = fresh.fromChat({ type: "control_request", request_id: "init-2", request: { subtype: "initialize" } } as unknown as OutboundLine);
    expect(again.toAgent).toEqual([]);
    expect(again.toChat).toEqual([expect.objectContaining({ type: "control_response", response: expect.objectContaining({ subtype: "success", request_id: "init-2" }) })]);
    const end = JSON.stringify({ jsonrpc: "2.0", id: prompt.id, result: { stopReason: "end_turn" } });
    expect(fresh.fromAgent(end)).toEqual(old.adapter.fromAgent(end));
  });

  it.each([
    ["not an object", "x"],
    ["options that aren't an object", { options: "[1]", lines: [], inputs: [], written: 0, unseenFrom: 0 }],
    ["a line that isn't text", { options: "{}", lines: [1], inputs: [], written: 0, unseenFrom: 0 }],
    ["an input without its place", { options: "{}", lines: [], inputs: [{ line: "{}" }], written: 0, unseenFrom: 0 }],
    ["no count of lines written", { options: "{}", lines: [], inputs: [], unseenFrom: 0 }],
  ])("reads %s as no journal", (_what, value) => {
    expect(readJournal(value)).toBeNull();
  });
});
