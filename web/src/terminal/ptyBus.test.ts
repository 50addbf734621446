import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  ACK_BATCH,
  PAUSE_MARK,
  READ_SIZE,
  RESUME_MARK,
  addExitListener,
  addOutputTap,
  decodeBase64,
  registerDataHandler,
  registerExitHandler,
  resetPtyBusForTests,
} from "./ptyBus";

type Cb = (p: unknown) => void;
let listeners: Map<string, Cb>;
let invoke: ReturnType<typeof vi.fn<(cmd: string, args?: Record<string, unknown>, options?: unknown) => Promise<unknown>>>;

const b64 = (n: number) => btoa("x".repeat(n));
const emit = (event: string, payload: unknown) => listeners.get(event)!(payload);
const acks = () => invoke.mock.calls.filter((c) => c[0] === "pty_ack").map((c) => c[1]);

beforeEach(() => {
  resetPtyBusForTests();
  listeners = new Map();
  invoke = vi.fn(async (_cmd: string, _args?: Record<string, unknown>, _options?: unknown): Promise<unknown> => null);
  window.__CALDROW__ = {
    invoke,
    listen: (event: string, cb: Cb) => {
      listeners.set(event, cb);
      return () => listeners.delete(event);
    },
  };
});
afterEach(() => delete window.__CALDROW__);

describe("ptyBus", () => {
  it("acknowledges processed bytes in batches of at least a batch's size", async () => {
    const dones: (() => void)[] = [];
    const third = Math.ceil(ACK_BATCH / 3);
    await registerDataHandler("s1", (_b, done) => dones.push(done)).ready;
    for (let i = 0; i < 3; i++) emit("pty-data", { id: "s1", data: b64(third) });
    expect(acks()).toEqual([]);
    dones[0]();
    dones[1]();
    expect(acks()).toEqual([]);
    dones[2]();
    dones[2]();
    expect(acks()).toEqual([{ id: "s1", bytes: 3 * third }]);
    // The credit leaves at once, not at the end of the emulator's (long) turn.
    expect(invoke.mock.calls.find((c) => c[0] === "pty_ack")?.[2]).toEqual({ immediate: true });
  });

  it("acknowledges output nobody shows at once, and lets taps see every chunk", async () => {
    const seen: [string, number][] = [];
    await addOutputTap((id, bytes) => seen.push([id, bytes.length])).ready;
    emit("pty-data", { id: "s2", data: b64(ACK_BATCH + 7) });
    expect(acks()).toEqual([{ id: "s2", bytes: ACK_BATCH + 7 }]);
    expect(seen).toEqual([["s2", ACK_BATCH + 7]]);
  });

  // The back end's reader as the page sees it: it reads while no more than the pause mark is
  // unacknowledged, then waits for credit that brings it to the resume mark.
  it.each([
    ["whole reads", READ_SIZE],
    ["short reads", 5000],
    ["reads a byte short of whole", READ_SIZE - 1],
  ])("wakes a reader paused by %s with its first acknowledgement, within the window", async (_name, read) => {
    const parsing: (() => void)[] = [];
    await registerDataHandler("s9", (_b, done) => parsing.push(done)).ready;
    let unacked = 0;
    let paused = false;
    let acked = 0;
    const readUntilPaused = () => {
      while (!paused) {
        emit("pty-data", { id: "s9", data: b64(read) });
        unacked += read;
        expect(unacked).toBeLessThanOrEqual(PAUSE_MARK + READ_SIZE);
        paused = unacked > PAUSE_MARK;
      }
    };
    readUntilPaused();
    for (let step = 0; step < 200; step++) {
      const wasPaused = paused;
      parsing.shift()!();
      for (const ack of acks().slice(acked)) {
        unacked -= ack!.bytes as number;
        if (unacked <= RESUME_MARK) paused = false;
        // The credit that came after the pause always wakes the reader.
        expect(paused).toBe(false);
      }
      acked = acks().length;
      if (wasPaused && !paused) readUntilPaused();
    }
    expect(acked).toBeGreaterThan(0);
  });

  it("counts a throwing handler's chunk once", async () => {
    await registerDataHandler("s3", () => {
      throw new Error("boom");
    }).ready;
    expect(() => emit("pty-data", { id: "s3", data: b64(ACK_BATCH) })).toThrow("boom");
    expect(acks()).toEqual([{ id: "s3", bytes: ACK_BATCH }]);
  });

  it("drops pending bytes on exit and gives listeners null without a code", async () => {
    const codes: (number | null)[] = [];
    const exits = vi.fn();
    await registerDataHandler("s4", (_b, done) => done()).ready;
    registerExitHandler("s4", exits);
    const off = addExitListener("s4", (c) => codes.push(c));
    emit("pty-data", { id: "s4", data: b64(60000) });
    emit("pty-exit", { id: "s4" });
    emit("pty-data", { id: "s4", data: b64(10000) });
    expect(acks()).toEqual([]);
    expect(exits).toHaveBeenCalledTimes(1);
    expect(codes).toEqual([null]);
    off();
    emit("pty-exit", { id: "s4", code: 3 });
    expect(codes).toEqual([null]);
  });

  it("replaces a data handler; the first off() then does nothing", async () => {
    const first = vi.fn();
    const second = vi.fn();
    const r1 = registerDataHandler("s5", first);
    registerDataHandler("s5", second);
    r1.off();
    await r1.ready;
    emit("pty-data", { id: "s5", data: b64(1) });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
  });

  it("subscribes again after a failed subscription", async () => {
    const error = vi.spyOn(console, "error").mockImplementation(() => undefined);
    const good = window.__CALDROW__!.listen;
    window.__CALDROW__!.listen = () => {
      throw new Error("no events");
    };
    await expect(registerDataHandler("s6", vi.fn()).ready).rejects.toThrow("no events");
    expect(error).toHaveBeenCalledWith("ptyBus: listen(pty-data) failed:", expect.any(Error));
    window.__CALDROW__!.listen = good;
    await registerDataHandler("s6", vi.fn()).ready;
    expect(listeners.has("pty-data")).toBe(true);
    error.mockRestore();
  });
});

describe("what taps see", () => {
  const base64 = (bytes: Uint8Array) => btoa(String.fromCharCode(...bytes));
  const utf8 = (text: string) => new TextEncoder().encode(text);

  // Output cut into chunks at every place, many of them inside a character.
  it.each([
    ["accented letters (2 bytes)", "café déjà vu\r\n"],
    ["a box-drawing line (3 bytes)", "┌──┐ │ok│ └──┘"],
    ["emoji with a skin tone and a family (4 bytes, joined)", "👍🏽 and 👨‍👩‍👧 done"],
    ["a mark between coloured words", "\x1b[32mok\x1b[0m ▶ \x1b]133;D;0\x07 ✓"],
  ])("gives %s whole, in order, however the chunks cut them", async (_name, text) => {
    const bytes = utf8(text);
    for (let cut = 1; cut < bytes.length; cut++) {
      resetPtyBusForTests();
      const seen: { bytes: number[]; text: string } = { bytes: [], text: "" };
      await addOutputTap((id, chunk, part) => {
        if (id !== "u") return;
        seen.bytes.push(...chunk);
        seen.text += part.text;
      }).ready;
      emit("pty-data", { id: "u", data: base64(bytes.subarray(0, cut)) });
      emit("pty-data", { id: "u", data: base64(bytes.subarray(cut)) });
      expect(seen.bytes).toEqual([...bytes]);
      expect(seen.text).toBe(text);
    }
  });

  it("decodes each session's stream apart, and starts afresh after an exit", async () => {
    const texts: Record<string, string> = {};
    await addOutputTap((id, _chunk, part) => void (texts[id] = (texts[id] ?? "") + part.text)).ready;
    const euro = utf8("€"); // 3 bytes
    emit("pty-data", { id: "a", data: base64(euro.subarray(0, 1)) });
    emit("pty-data", { id: "b", data: base64(euro.subarray(0, 2)) });
    emit("pty-data", { id: "a", data: base64(euro.subarray(1)) });
    emit("pty-data", { id: "b", data: base64(euro.subarray(2)) });
    expect(texts).toEqual({ a: "€", b: "€" });
    // A session that ended with half a character: its next life does not inherit the half.
    emit("pty-data", { id: "a", data: base64(euro.subarray(0, 2)) });
    emit("pty-exit", { id: "a", code: 0 });
    emit("pty-data", { id: "a", data: base64(utf8("ok")) });
    expect(texts.a).toBe("€ok");
  });
});

describe("decodeBase64", () => {
  const every = Uint8Array.from({ length: 256 }, (_, i) => i);
  it.each([
    ["nothing", new Uint8Array(0)],
    ["every byte value", every],
    ["one padding character", every.subarray(0, 254)],
    ["two padding characters", every.subarray(0, 253)],
  ])("gives back the bytes of %s", (_name, bytes) => {
    expect(decodeBase64(btoa(String.fromCharCode(...bytes)))).toEqual(bytes);
  });

  it("refuses text that isn't Base64", () => {
    expect(() => decodeBase64("no*base64")).toThrow();
  });
});
