// The bridge script the shell injects into the page, run against a stand-in message channel:
// which calls leave together in one message, and when; how the shell's batches are read.
import { describe, expect, it } from "vitest";
import source from "../../../src/shell/bridge_script.cpp?raw";

type Call = [number, string, string | null, string?];
interface Bridge {
  invoke(cmd: string, args?: unknown, options?: { immediate?: boolean }): Promise<unknown>;
  listen(event: string, cb: (payload: unknown) => void): () => void;
}
interface Receiver {
  b(batch: string): void;
}

function loadBridge() {
  const start = source.indexOf('R"JS(') + 'R"JS('.length;
  const script = source.slice(start, source.indexOf(')JS"', start)).replace("__TOKEN__", '"token"');
  const messages: [string, Call[]][] = [];
  const win: Record<string, unknown> = {
    webkit: { messageHandlers: { caldrow: { postMessage: (m: [string, Call[]]) => messages.push(m) } } },
  };
  win.top = win;
  new Function("window", "location", script)(win, { origin: "caldrow://localhost" });
  const commands = () => messages.map(([, calls]) => calls.map((c) => c[1]));
  return { bridge: win.__CALDROW__ as Bridge, receiver: win.__CALDROW_IPC__ as Receiver, messages, commands };
}

const endOfTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("the page's bridge script", () => {
  it("sends the calls of one turn as one message once the turn ends", async () => {
    const { bridge, messages, commands } = loadBridge();
    void bridge.invoke("a", { n: 1 });
    void bridge.invoke("b");
    expect(messages).toEqual([]);
    await endOfTurn();
    expect(commands()).toEqual([["a", "b"]]);
    expect(messages[0][0]).toBe("token");
    expect(messages[0][1][0]).toEqual([1, "a", '{"n":1}']);
  });

  it("sends an immediate call at once with the calls queued before it, and the turn's later calls after it", async () => {
    const { bridge, receiver, commands } = loadBridge();
    void bridge.invoke("before");
    const answered = bridge.invoke("now", {}, { immediate: true });
    expect(commands()).toEqual([["before", "now"]]);
    void bridge.invoke("after");
    await endOfTurn();
    // No empty message for the turn whose calls already left.
    expect(commands()).toEqual([["before", "now"], ["after"]]);
    receiver.b(JSON.stringify([[2, 1, "done"]]));
    await expect(answered).resolves.toBe("done");
  });

  it("settles the answers and runs the listeners of a batch in the batch's order", async () => {
    const { bridge, receiver } = loadBridge();
    const seen: string[] = [];
    const first = bridge.invoke("first").then((v) => seen.push(`first ${JSON.stringify(v)}`));
    const second = bridge.invoke("second").catch((e) => seen.push(`second failed: ${e}`));
    bridge.listen("pty-data", (p) => seen.push(`pty-data ${JSON.stringify(p)}`));
    bridge.listen("other", (p) => seen.push(`other ${JSON.stringify(p)}`));
    receiver.b(
      JSON.stringify([
        ["pty-data", { id: "a", data: "eA==" }],
        [1, 1, { n: 1 }],
        ["unheard", null],
        ["other", [1, "\u2028"]],
        [2, 0, "It failed."],
        ["pty-data", { id: "a", data: "eQ==" }],
      ]),
    );
    // Listeners run as the batch is read; answers settle when the page's promises do.
    expect(seen).toEqual(['pty-data {"id":"a","data":"eA=="}', 'other [1,"\u2028"]', 'pty-data {"id":"a","data":"eQ=="}']);
    await Promise.all([first, second]);
    expect(seen.slice(3)).toEqual(['first {"n":1}', "second failed: It failed."]);
  });
});
