import { describe, expect, it } from "vitest";
import { NEEDS_LOGIN, readServers, serverRow } from "./mcpServers";

describe("MCP servers", () => {
  it("reads the agent's list, dropping nameless entries; anything else is empty", () => {
    expect(readServers({ mcpServers: [{ name: "db", status: "connected", tools: [{}, {}] }, { status: "failed" }, 3] })).toEqual([{ name: "db", status: "connected", tools: 2, error: null }]);
    expect(readServers({ mcpServers: "x" })).toEqual([]);
    expect(readServers(null)).toEqual([]);
  });

  it.each([
    [{ status: "connected", tools: 1 }, null, { word: "connected", toolsText: "1 tool", canReconnect: false, on: true, switchLabel: "Turn off db", note: null }],
    [{ status: "connected", tools: 3 }, "off", { word: "turning off", toolsText: "3 tools" }],
    [{ status: "failed", error: "spawn npx ENOENT" }, null, { word: "failed", canReconnect: true, note: "spawn npx ENOENT", toolsText: null }],
    [{ status: "needs-auth" }, "reconnect", { word: "reconnecting", canReconnect: true, note: NEEDS_LOGIN }],
    [{ status: "disabled" }, null, { word: "off", on: false, switchTitle: "Turn on", switchLabel: "Turn on db" }],
    [{ status: "weird" }, null, { word: "weird" }],
  ] as const)("%j while %s", (fields, busy, want) => {
    expect(serverRow({ name: "db", tools: null, error: null, ...fields }, busy)).toMatchObject(want);
  });
});
