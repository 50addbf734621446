import { beforeEach, describe, expect, it } from "vitest";
import { ensureGitSummary, useGitSummaries } from "./gitSummary";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

let bridge: FakeBridge;
beforeEach(() => {
  useGitSummaries.setState({ byFolder: {} });
  bridge = installFakeBridge({ git_summary: () => ({ isRepo: true, branch: "main", changed: 2 }) });
});

describe("git summaries", () => {
  it("shares one request per folder and reuses a fresh answer", async () => {
    const [a, b] = await Promise.all([ensureGitSummary("/p", 1000), ensureGitSummary("/p", 1000)]);
    expect(a).toEqual(b);
    await ensureGitSummary("/p", 60000);
    expect(bridge.callsOf("git_summary")).toHaveLength(1);
    await ensureGitSummary("/p", 0);
    expect(bridge.callsOf("git_summary")).toHaveLength(2);
  });

  it("keeps a failure as null", async () => {
    delete bridge.handlers.git_summary;
    expect(await ensureGitSummary("/q", 0)).toBeNull();
    expect(useGitSummaries.getState().byFolder["/q"].summary).toBeNull();
  });
});
