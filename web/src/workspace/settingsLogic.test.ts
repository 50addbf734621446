import { describe, expect, it } from "vitest";
import { copyProblem, copyTextOf, copyValue, envMap, envRowProblems, fixedName, looksSecret, mcpObjectOf, mcpRowProblems, mcpRowsOf, mergeEnv, readDotEnv, sectionNamedBy, skipNote, splitWords } from "./settingsLogic";

describe("worktree patterns", () => {
  it("shows the default list and saves null for it, however it is typed", () => {
    expect(copyTextOf(undefined)).toBe(".env\n.env.*");
    expect(copyValue(".env, ./.env.*")).toBeNull();
    expect(copyValue(".env\n# note\n.env.*\nnode_modules\n.env")).toEqual([".env", ".env.*", "node_modules"]);
    expect(copyValue(".env.*\n.env")).toEqual([".env.*", ".env"]);
  });
  it.each([
    ["/etc/passwd", "“/etc/passwd” points outside the repo — patterns are relative to it."],
    ["config/../../x", "“config/../../x” climbs out of the repo (..)."],
    ["~/x", "“~/x” points outside the repo — patterns are relative to it."],
    [".env\nlocal/*.json", null],
  ])("%s", (text, problem) => expect(copyProblem(text)).toBe(problem));
});

describe("environment rows", () => {
  it("finds problems in order", () => {
    const p = envRowProblems([
      { name: "PATH", value: "a" },
      { name: "", value: "x" },
      { name: "1st-name", value: "" },
      { name: "PATH", value: "b" },
      { name: "", value: "" },
    ]);
    expect(p[0]).toBeNull();
    expect(p[1]?.text).toBe("Give the value a name.");
    expect(p[2]).toEqual({ text: "Names use letters, digits and _ — and don't start with a digit.", fix: "_1st_name" });
    expect(p[3]?.text).toBe("PATH is set twice.");
    expect(p[4]).toBeNull();
    expect(fixedName("--")).toBeNull();
    expect(envMap([{ name: " A ", value: "1" }, { name: "A", value: "2" }, { name: "", value: "3" }])).toEqual({ A: "2" });
  });
  it("masks names that look like secrets", () => {
    expect(["OPENAI_API_KEY", "db_password", "SENTRY_DSN", "NODE_ENV"].map(looksSecret)).toEqual([true, true, true, false]);
  });
});

describe(".env text", () => {
  it("reads exports, quotes over lines, escapes and comments", () => {
    const env = readDotEnv('export A=1\r\nB="2"\n# c\nC=plain # note\nD="line\\none"\nE=\'x\ny\'\nMY.VAR=1\nF="never');
    expect(env.vars).toEqual([
      { name: "A", value: "1" },
      { name: "B", value: "2" },
      { name: "C", value: "plain" },
      { name: "D", value: "line\none" },
      { name: "E", value: "x\ny" },
    ]);
    expect(skipNote(env)).toBe("Skipped MY.VAR (names use letters, digits and _); F (the quote never closes).");
  });
  it("merges into the rows", () => {
    expect(mergeEnv([{ name: "A", value: "old" }, { name: "", value: "" }], [{ name: "A", value: "new" }, { name: "B", value: "2" }])).toEqual([
      { name: "A", value: "new" },
      { name: "B", value: "2" },
    ]);
  });
});

describe("MCP server rows", () => {
  it("reads entries and writes them back, keeping unknown fields", () => {
    const rows = mcpRowsOf({ fs: { command: "npx", args: ["-y", "my server"], env: { X: "1" } }, web: { url: "https://x/mcp" }, s: { type: "sse", url: "https://y" } });
    expect(rows.map((r) => [r.name, r.kind, r.command])).toEqual([["fs", "stdio", 'npx -y "my server"'], ["web", "http", ""], ["s", "sse", ""]]);
    expect(mcpObjectOf(rows)).toEqual({
      fs: { type: "stdio", command: "npx", args: ["-y", "my server"], env: { X: "1" } },
      web: { type: "http", url: "https://x/mcp" },
      s: { type: "sse", url: "https://y" },
    });
    expect(splitWords(`run 'a b' "c d"e`)).toEqual(["run", "a b", "c de"]);
  });
  it("flags problems", () => {
    const row = (name: string, kind: "stdio" | "http", command = "", url = "") => ({ name, kind, command, url, raw: {} });
    expect(mcpRowProblems([row("", "stdio"), row("", "stdio", "x"), row("a", "stdio"), row("b", "http", "", "ftp://x"), row("b", "http", "", "https://x")])).toEqual([
      null,
      "Give the server a name.",
      "Add the command to run.",
      "The URL should start with http:// or https://.",
      "“b” is listed twice.",
    ]);
    // The whole address is checked, not only its start.
    const urls = ["https://x/mcp", "https://x y/mcp", "http://ok/then space", "https://x/mcp\tmore"].map((url, i) => mcpRowProblems([row(`u${i}`, "http", "", url)])[0]);
    expect(urls).toEqual([null, "The URL should start with http:// or https://.", "The URL should start with http:// or https://.", "The URL should start with http:// or https://."]);
  });
});

describe("the section of workspace settings a search names", () => {
  it.each([
    ["environment", "env"],
    ["Env", "env"],
    ["settings variables", "env"],
    ["mcp", "mcp"],
    ["delete demo", "danger"],
    ["agent", "agent"],
    ["workspace settings", "general"],
    ["rename", "general"],
    // Two letters name nothing: "en" would open Environment for "en" in any name.
    ["en", "general"],
    ["", "general"],
  ] as const)("%j → %s", (query, section) => expect(sectionNamedBy(query)).toBe(section));
});
