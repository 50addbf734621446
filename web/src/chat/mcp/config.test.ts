import { describe, expect, it } from "vitest";
import { emptyRow, rowOf, rowProblems, rowsOf, serversOf, splitCommandLine, type McpRow } from "./config";

const row = (fields: Partial<McpRow>): McpRow => ({ ...emptyRow(), ...fields });

describe("MCP server rows", () => {
  it("writes a quoted word without its quotes and shows it quoted again", () => {
    const servers = serversOf([row({ name: "docs", command: 'npx -y "@scope/my server" --port 3000' })]);
    expect(servers).toEqual({ docs: { type: "stdio", command: "npx", args: ["-y", "@scope/my server", "--port", "3000"] } });
    expect(rowsOf(servers)[0].command).toBe('npx -y "@scope/my server" --port 3000');
  });

  it("keeps members it does not own, and drops the other kind's fields", () => {
    const read = rowOf("db", { command: "old", args: ["x"], env: { TOKEN: "t" }, timeout: 5 });
    expect(serversOf([{ ...read, command: "new-server" }])).toEqual({ db: { command: "new-server", env: { TOKEN: "t" }, timeout: 5, type: "stdio" } });
    expect(serversOf([{ ...read, kind: "http", url: "https://x.test/mcp" }])).toEqual({ db: { env: { TOKEN: "t" }, timeout: 5, type: "http", url: "https://x.test/mcp" } });
  });

  it.each([
    [{ type: "sse", url: "https://a" }, "sse"],
    [{ url: "https://a" }, "http"],
    [{ command: "x" }, "stdio"],
    ["junk", "stdio"],
  ])("reads the kind of %j as %s", (entry, kind) => expect(rowOf("n", entry).kind).toBe(kind));

  it("skips unnamed and empty rows; a later row of the same name wins", () => {
    expect(serversOf([row({ name: " ", command: "x" }), row({ name: "a", command: "  " }), row({ name: "b", command: "one" }), row({ name: "b", command: "two" })])).toEqual({
      b: { type: "stdio", command: "two" },
    });
  });

  it("names each row's first problem", () => {
    expect(
      rowProblems([
        row({}),
        row({ command: "x" }),
        row({ name: "a", command: "x" }),
        row({ name: "a", command: "y" }),
        row({ name: "b" }),
        row({ name: "c", kind: "http" }),
        row({ name: "d", kind: "sse", url: "ftp://x" }),
        row({ name: "e", kind: "http", url: "HTTPS://ok.test" }),
      ]),
    ).toEqual([null, "Give the server a name.", null, "“a” is listed twice.", "Add the command to run.", "Add the server URL.", "The URL should start with http:// or https://.", null]);
  });

  it("splits command lines on quotes and spaces", () => {
    expect(splitCommandLine(`a 'b c' "d e"f g`)).toEqual(["a", "b c", "d e", "f", "g"]);
  });
});
