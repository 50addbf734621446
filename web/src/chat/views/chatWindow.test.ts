import { describe, expect, it } from "vitest";
import { earlierCount, findRevealBlock, followAfterScroll, initialWindow, pinWindow, showEarlier, unpinWindow, windowFor, windowStart } from "./chatWindow";
import type { Block } from "./transcript";

const text = (i: number, t = `block ${i}`): Block => ({ kind: "text", item: { kind: "text", id: `t${i}`, text: t, streaming: false } });

describe("window of shown blocks", () => {
  it("shows the last 200 and widens by 200 per press", () => {
    let w = initialWindow;
    expect([windowStart(w, 450), earlierCount(w, 450)]).toEqual([250, 200]);
    w = showEarlier(w, 450);
    expect([450 - windowStart(w, 450), earlierCount(w, 450)]).toEqual([400, 50]);
  });
  it("pins its first block while scrolled away and follows again at the end", () => {
    let w = pinWindow(initialWindow, 450);
    expect(windowStart(w, 460)).toBe(250);
    w = showEarlier(w, 460);
    expect(windowStart(w, 470)).toBe(50);
    w = unpinWindow(w, 470);
    expect(windowStart(w, 470)).toBe(50);
    expect(windowStart(w, 500)).toBe(80);
    expect(pinWindow(initialWindow, 100)).toBe(initialWindow);
  });
  it("moves the window to start two blocks before a revealed block", () => {
    expect(windowStart(windowFor(10, initialWindow, 450), 450)).toBe(8);
    expect(windowFor(300, initialWindow, 450)).toBe(initialWindow);
  });
});

describe("following the end", () => {
  const el = (scrollTop: number) => ({ scrollTop, scrollHeight: 1000, clientHeight: 400 });
  it.each([
    [true, 600, 550, false], // any upward move stops following
    [false, 500, 555, true], // coming back within 60 px
    [false, 300, 560, true], // came back
    [false, 300, 320, false], // scrolling down but still far
    [true, 400, 400, true], // no upward move keeps following
  ])("following=%s from %s to %s → %s", (f, last, top, want) => expect(followAfterScroll(f, { top: last, height: 1000 }, el(top))).toBe(want));
  it("keeps following when the content changed height or does not overflow", () => {
    expect(followAfterScroll(true, { top: 600, height: 1200 }, el(300))).toBe(true);
    expect(followAfterScroll(false, { top: 0, height: 300 }, { scrollTop: 0, scrollHeight: 300, clientHeight: 400 })).toBe(true);
    // The view grew by 100 px while at the end, so its top moved up without the user.
    expect(followAfterScroll(true, { top: 600, height: 1000 }, { scrollTop: 500, scrollHeight: 1000, clientHeight: 500 })).toBe(true);
  });
});

describe("search reveal", () => {
  const blocks: Block[] = [
    { kind: "user", item: { kind: "user", id: "u1", text: "Fix the Parser please", images: 0, uuid: "uu-1" } },
    text(1, "the parser   is fixed"),
    { kind: "tools", id: "c", category: "command", tools: [{ id: "c", name: "Bash", input: { command: "grep parser fixed" }, status: "done", parentId: null }] },
  ];
  it("finds by uuid, by role and words, else by words anywhere", () => {
    expect(findRevealBlock(blocks, { role: "user", uuid: "uu-1", words: [], at: 0 })).toBe(0);
    expect(findRevealBlock(blocks, { role: "assistant", uuid: null, words: ["parser", "is"], at: 0 })).toBe(1);
    expect(findRevealBlock(blocks, { role: "tool", uuid: null, words: ["grep", "fixed"], at: 0 })).toBe(2);
    expect(findRevealBlock(blocks, { role: "tool", uuid: "missing", words: ["fix", "please"], at: 0 })).toBe(0);
    expect(findRevealBlock(blocks, { role: "user", uuid: null, words: ["absent"], at: 0 })).toBe(-1);
  });
});
