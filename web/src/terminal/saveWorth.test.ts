import { describe, expect, it } from "vitest";
import { SaveWorth } from "./saveWorth";

const bytes = (s: string) => new TextEncoder().encode(s);
const PROMPT = "\x1b]133;D;0\x07\x1b]133;A\x07user@host:~$ \x1b]133;B\x07";

// Each case: the chunks a session prints (with "settle" where its time to mark a prompt is over)
// and whether it is worth a save after each step.
const cases: { name: string; argv?: boolean; steps: (string | "settle")[]; worth: boolean[] }[] = [
  { name: "a marked shell at its prompt, with keys echoed and never entered", steps: ["motd\r\n", PROMPT, "settle", "ls -l", "\b \b"], worth: [false, false, false, false, false] },
  { name: "a marked shell once its first command starts", steps: [PROMPT, "ls\r\n\x1b]133;C\x07", "file\r\n", PROMPT], worth: [false, true, true, true] },
  { name: "a command mark split between two chunks", steps: [PROMPT, "ls\r\n\x1b]13", "3;C\x07file\r\n"], worth: [false, false, true] },
  { name: "a command mark split after its first byte", steps: [PROMPT + "\x1b", "]133;C\x07"], worth: [false, true] },
  { name: "a prompt mark split between two chunks still marks the shell", steps: ["\x1b]13", "3;A\x07$ ", "settle"], worth: [false, false, false] },
  { name: "a shell that marks no prompt, once it had its time", steps: ["$ ", "settle", "more\r\n"], worth: [false, true, true] },
  { name: "a program started by argument vector, from its first output", argv: true, steps: ["Welcome\r\n"], worth: [true] },
];

describe("whether a terminal's output is worth a save", () => {
  it.each(cases)("$name", ({ argv, steps, worth }) => {
    const w = new SaveWorth(!!argv);
    expect(steps.map((s) => (s === "settle" ? w.settle() : w.output(bytes(s))))).toEqual(worth);
  });

  it("takes no other OSC 133 mark for a command's start", () => {
    const w = new SaveWorth(false);
    expect([PROMPT, "\x1b]133;B\x07", "\x1b]133;D;1\x07", "\x1b]1330;C\x07"].map((s) => w.output(bytes(s)))).toEqual([false, false, false, false]);
    expect(w.settle()).toBe(false);
  });
});
