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

  it("runs at most four calls at once and starts the others as those end", async () => {
    const release: (() => void)[] = [];
    bridge.handlers.git_summary = () => new Promise((resolve) => release.push(() => resolve({ isRepo: false, branch: null, changed: 0 })));
    const all = Promise.all(Array.from({ length: 8 }, (_, i) => ensureGitSummary(`/f${i}`, 0)));
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.callsOf("git_summary")).toHaveLength(4);
    release.splice(0, 2).forEach((r) => r());
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.callsOf("git_summary")).toHaveLength(6);
    while (release.length) {
      release.splice(0).forEach((r) => r());
      await new Promise((r) => setTimeout(r, 0));
    }
    await all;
    expect(bridge.callsOf("git_summary")).toHaveLength(8);
  });
});
