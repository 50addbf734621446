import { afterEach, describe, expect, it, vi } from "vitest";
import { clipboardSummary, handoffAgent, NoticeThrottle, osc52Text, parseLaunchPayload, promptJumpTarget } from "./escapes";

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));
const TOKEN = "0123456789abcdef0123456789abcdef";

describe("OSC 52", () => {
  it.each([
    ["c;" + b64("hello"), "hello"],
    ["c;?", null],
    ["c;", null],
    [b64("no selection part"), null],
    ["c;***not base64***", null],
    ["c;" + btoa("\xff\xfe"), null],
    ["p;" + b64("héllo ✓"), "héllo ✓"],
  ])("%s → %s", (payload, text) => expect(osc52Text(payload)).toBe(text));

  it("summarises the copied text", () => {
    expect(clipboardSummary("hello")).toBe("hello");
    expect(clipboardSummary("  one\ntwo\nthree ")).toBe("one (+2 more lines)");
    expect(clipboardSummary("a\nb")).toBe("a (+1 more line)");
    expect(clipboardSummary("x".repeat(61))).toBe("x".repeat(60) + "…");
  });
});

describe("clipboard notices", () => {
  afterEach(() => vi.useRealTimers());
  it("shows one notice a second, the newest text when the second ends", () => {
    vi.useFakeTimers();
    const shown: string[] = [];
    const t = new NoticeThrottle((s) => shown.push(s));
    t.push("one");
    t.push("two");
    t.push("three");
    expect(shown).toEqual(["one"]);
    vi.advanceTimersByTime(999);
    expect(shown).toEqual(["one"]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual(["one", "three"]);
    vi.advanceTimersByTime(1000);
    t.push("four");
    expect(shown).toEqual(["one", "three", "four"]);
  });
});

describe("agent hand-off", () => {
  const payload = (token: string) => `${token};${b64("/home/u/proj")};${b64("--resume\0x y\0")}`;
  it("tells the shell's keys from foreign ones", () => {
    expect(handoffAgent("CaldrowClaude=abc")).toEqual({ agent: null, rest: "abc" });
    expect(handoffAgent("CaldrowCodex=abc")).toEqual({ agent: "codex", rest: "abc" });
    expect(handoffAgent("File=name=x.png;inline=1:AAAA")).toBeUndefined();
  });
  it("opens only with the view's own token", () => {
    expect(parseLaunchPayload(payload(TOKEN), TOKEN)).toEqual({ cwd: "/home/u/proj", args: ["--resume", "x y"] });
    const offByOne = TOKEN.slice(0, -1) + "e";
    expect(parseLaunchPayload(payload(offByOne), TOKEN)).toBeNull();
    expect(parseLaunchPayload(payload(TOKEN), null)).toBeNull();
    expect(parseLaunchPayload(`${TOKEN};%%%`, TOKEN)).toBeNull();
    // A folder that isn't a full path would skip the trust scan of the chat's settings.
    for (const folder of ["proj", "./proj", "~/proj", ""]) {
      expect(parseLaunchPayload(`${TOKEN};${b64(folder)};${b64("--resume\0x\0")}`, TOKEN), folder).toBeNull();
    }
  });
});

describe("prompt jumps", () => {
  it("walks back prompt by prompt and stops at the oldest", () => {
    const marks = [40, 5, 20];
    expect(promptJumpTarget(marks, 30, "up")).toBe(20);
    expect(promptJumpTarget(marks, 20, "up")).toBe(5);
    expect(promptJumpTarget(marks, 5, "up")).toBeNull();
    expect(promptJumpTarget(marks, 20, "down")).toBe(40);
    expect(promptJumpTarget(marks, 40, "down")).toBeNull();
  });
});
