import { describe, expect, it } from "vitest";
import { MASK, allowTitle, approvalNotification, chatTitle, clip, clipLines, exitedNotification, filesChanged, finishedNotification, maskSecrets, promptInTerminal, toolLabel } from "./texts";

describe("maskSecrets", () => {
  it("masks a bearer token, a URL password and a token option, leaving the rest readable", () => {
    const line = `curl -H "X-Api: Bearer abcdefgh12345" https://ann:hunter22@git.example.com/repo --token t0ps3cret now`;
    expect(maskSecrets(line)).toBe(`curl -H "X-Api: Bearer ${MASK}" https://ann:${MASK}@git.example.com/repo --token ${MASK} now`);
  });

  it.each([
    ["ghp_" + "a".repeat(24), MASK],
    ["key sk-ant-api03-abcdefghijkl end", `key ${MASK} end`],
    ["AKIAABCDEFGHIJKLMNOP", MASK],
    ["eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.abcdefghijk", MASK],
    ["PASSWORD='x y z' next", `PASSWORD=${MASK} next`],
    ["api_key: abc123;", `api_key: ${MASK};`],
    ["a".repeat(20) + "0123456789" + "b".repeat(10), "a".repeat(20) + "0123456789" + "b".repeat(10)],
    ["a".repeat(20) + "0123456789" + "B".repeat(10), MASK],
  ])("%s", (input, expected) => expect(maskSecrets(input)).toBe(expected));
});

describe("clipping", () => {
  it("cuts to the limit with an ellipsis and no space before it", () => {
    const title = "word ".repeat(14);
    const out = clip(title, 60);
    expect(Array.from(out)).toHaveLength(60);
    expect(out.endsWith(" …")).toBe(false);
    expect(clip("x".repeat(70), 60)).toBe("x".repeat(59) + "…");
    expect(clip("a\n  b\tc", 60)).toBe("a b c");
  });

  it("counts code points, not UTF-16 units", () => {
    expect(clip("😀".repeat(10), 5)).toBe("😀".repeat(4) + "…");
  });

  it("fills lines until the room runs out", () => {
    expect(clipLines("first line\n\n  second   line  \nthird", 20)).toBe("first line\nsecond l…");
  });
});

describe("builders", () => {
  it("names MCP tools by server and tool", () => {
    expect(toolLabel("mcp__github__create_issue")).toBe("github create_issue");
    const n = approvalNotification({ toolName: "mcp__web__fetch", input: { url: "https://example.com" } }, "api");
    expect(n.title).toBe("⏳ Allow web fetch: https://example.com?");
    expect(n.push.priority).toBe(4);
  });

  it("moves a long detail into the body", () => {
    const long = "echo " + "x".repeat(80);
    const a = allowTitle("Bash", long);
    expect(Array.from(a.title).length).toBeLessThanOrEqual(60);
    expect(a.more).toBe(long);
    const n = approvalNotification({ toolName: "Bash", input: { command: long } }, "api", "prod");
    expect(n.body.split("\n")[0]).toBe("api · prod");
  });

  it("describes questions and plans", () => {
    const ask = approvalNotification(
      { toolName: "AskUserQuestion", input: { questions: [{ question: "Which DB?", options: [{ label: "Postgres" }, { label: "SQLite" }] }] } },
      "api",
    );
    expect(ask.title).toBe("⏳ Asks: Which DB?");
    expect(ask.body).toBe("api\nPostgres · SQLite");
    const plan = approvalNotification({ toolName: "ExitPlanMode", input: { plan: "# Plan\n- Add the cache\n" } }, "api");
    expect(plan.title).toBe("⏳ Plan ready to approve");
    expect(plan.body).toBe("api\nAdd the cache");
  });

  it("counts changed files and ends the title with the right form", () => {
    const calls = [
      { name: "Edit", status: "done", input: { file_path: "/a" } },
      { name: "Write", status: "done", input: { file_path: "/a" } },
      { name: "Edit", status: "error", input: { file_path: "/b" } },
      { name: "Read", status: "done", input: { file_path: "/c" } },
    ];
    expect(filesChanged(calls)).toBe(1);
    expect(finishedNotification("Fix login", 1, "api", null, null).title).toBe("✓ Fix login done — 1 file changed");
    expect(finishedNotification(null, 2, "api", null, null).title).toBe("✓ Claude finished — 2 files changed");
    expect(chatTitle("zsh", "please make the tests pass again today")).toBe("please make the tests pass again to…");
  });
});

describe("an agent that ended by itself", () => {
  it.each([
    ["Fix login", "Claude exited (signal SIGKILL).", "⚠ Claude ended: Fix login", "api · prod\nClaude exited (signal SIGKILL)."],
    [null, "Claude exited (code 1): starting\nError: hung up", "⚠ Claude ended", "api · prod\nClaude exited (code 1): starting\nError: hung up"],
    // The first of its last words comes with how it ended; of the rest, the last, which names the error.
    [null, "Claude exited (code 1): a\nb\nError: out of memory", "⚠ Claude ended", "api · prod\nClaude exited (code 1): a\nError: out of memory"],
  ])("names the chat %j and says why: %j", (chat, why, title, body) => {
    const n = exitedNotification("Claude", chat, why, "api", "prod");
    expect(n).toMatchObject({ title, body, push: { priority: 4 } });
  });
});

describe("promptInTerminal", () => {
  it.each([
    ["│ Do you want to make this edit to src/app.ts? │\n❯ 1. Yes", "Allow Edit: src/app.ts?"],
    ["Bash command\n  npm test\nDo you want to proceed?\n❯ 1. Yes\n  2. No", "Allow Bash: npm test?"],
    ["Which framework should I use?\n❯ 1. React\n  2. Vue", "Asks: Which framework should I use?"],
    ["Do you want to proceed?\n❯ 1. Yes", null],
    ["all done", null],
  ])("%s", (screen, expected) => expect(promptInTerminal(screen)).toBe(expected));
});
