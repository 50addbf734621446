import { render, screen, waitFor, fireEvent } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";

vi.mock("../ipc/bridge", () => ({ invoke: vi.fn() }));
import { invoke } from "../ipc/bridge";
import { ClaudeAccountsSection, WorkspaceAccountCard, removeMessage } from "./ClaudeAccountsSection";
import { useWorkspaceState } from "../state/workspaceState";

const list = {
  accounts: [
    { key: "acct:a1", email: "dana@x.io", organization: null, workspaceId: null },
    { key: "ws:w2", email: "Dana@x.io", organization: null, workspaceId: "w2" },
    { key: "acct:b2", email: null, organization: null, workspaceId: null },
    { key: "ws:w1", email: "me@x.io", organization: null, workspaceId: "w1" },
  ],
  defaults: { w1: "acct:a1", w3: "acct:a1" },
};

beforeEach(() => {
  vi.mocked(invoke).mockReset();
  vi.mocked(invoke).mockImplementation(async (cmd: string) => (cmd === "claude_accounts_list" ? list : null));
  useWorkspaceState.setState({
    workspaces: [
      { id: "w1", name: "Web", agent: "claude", color: "blue", created_at: 0 },
      { id: "w2", name: "API", agent: "claude", color: "blue", created_at: 0 },
    ],
  });
});

describe("Claude accounts in settings", () => {
  it("lists one row per e-mail and the added accounts, with what removing says", async () => {
    render(<ClaudeAccountsSection />);
    await waitFor(() => expect(screen.getAllByTestId("claude-account-row")).toHaveLength(3));
    expect(screen.getByText(/This computer is signed in to 2 Claude accounts\./)).toBeTruthy();
    expect(screen.getByText("Also the own login in API")).toBeTruthy();
    expect(screen.getByText("Own login in Web")).toBeTruthy();
    expect(screen.getAllByText("Remove…")).toHaveLength(2);
    expect(removeMessage(2)).toBe(
      "Claude Code signs out of it on this computer. The 2 workspaces using it go back to their own login. Conversations had on it stay, and go on with another account.",
    );
    expect(removeMessage(0)).toBe("Claude Code signs out of it on this computer. Conversations had on it stay, and go on with another account.");
  });

  it("chooses a workspace's account, sending null for its own login", async () => {
    render(<WorkspaceAccountCard workspaceId="w1" />);
    const own = await screen.findByText("me@x.io · own");
    await waitFor(() => expect(screen.getByText("dana@x.io").getAttribute("aria-checked")).toBe("true"));
    fireEvent.click(own);
    await waitFor(() => expect(invoke).toHaveBeenCalledWith("claude_account_set_default", { workspaceId: "w1", key: null }));
    // The added account without an e-mail is offered only while it is the one in effect.
    expect(screen.queryByText("New account — not signed in yet")).toBeNull();
  });
});
