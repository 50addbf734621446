import { render, screen, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc/bridge", () => ({ invoke: vi.fn() }));
import { invoke } from "../ipc/bridge";
import { UsagePanel } from "./UsagePanel";
import { clearLimits, emptyUsage, setLiveUsage, setNoLimits } from "./limitsStore";

const signedIn = { logged_in: true, email: "dana@x.io", auth_method: "claude.ai", org_name: "Acme", subscription_type: "max", cli_missing: false };
const panel = (account: string | null = null) =>
  render(<UsagePanel workspaceId="w1" account={account} context={{ percentage: 42, tokens: { used: 84_000, max: 200_000 } }} sessionId="s1" onClose={() => undefined} />);

beforeEach(() => {
  clearLimits();
  vi.mocked(invoke).mockReset();
});

describe("usage panel", () => {
  it("shows the sign-in, the limits, the model rows, extra usage and the chat's context", async () => {
    vi.mocked(invoke).mockImplementation(async (cmd: string) => (cmd === "claude_auth_status" ? signedIn : null));
    const now = Math.floor(Date.now() / 1000);
    setLiveUsage("w1", { ...emptyUsage(now), five_hour: { utilization: 30, resets_at: null }, seven_day_opus: { utilization: 95, resets_at: null }, extra_usage: { is_enabled: true, monthly_limit: null, used_credits: 0, utilization: null, currency: null } }, "claude");
    panel();
    expect(screen.getByText("Checking Claude's sign-in…")).toBeTruthy();
    await screen.findByText("dana@x.io");
    const text = screen.getByTestId("usage-panel").textContent;
    expect(text).toContain("5-hour session");
    expect(text).not.toContain("Weekly · all models");
    expect(text).toContain("By model · weekly");
    expect(screen.getByRole("meter", { name: "Opus" }).getAttribute("aria-valuenow")).toBe("95");
    expect(text).toContain("Extra usage: on");
    expect(text).toContain("84k of 200k tokens");
    expect(vi.mocked(invoke)).toHaveBeenCalledWith("claude_auth_status", { workspaceId: "w1", force: false, account: null });
  });

  it.each([
    [null, "This workspace has its own Claude login."],
    ["acct:a1", "The account this chat runs on isn't signed in."],
  ])("signed out on %s it says whose login it is and that plan limits don't apply when billed by use", async (account, line) => {
    vi.mocked(invoke).mockImplementation(async (cmd: string) => (cmd === "claude_auth_status" ? { ...signedIn, logged_in: false, email: null, auth_method: null } : null));
    setNoLimits("w1");
    panel(account);
    await screen.findByText("Not signed in to Claude");
    expect(screen.getByText(line)).toBeTruthy();
    expect(screen.getByText(/Plan limits don't apply to this sign-in/)).toBeTruthy();
    await waitFor(() => expect(vi.mocked(invoke)).toHaveBeenCalledWith("claude_auth_status", { workspaceId: "w1", force: false, account }));
  });
});
