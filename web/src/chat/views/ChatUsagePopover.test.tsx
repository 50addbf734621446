import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/react";
vi.mock("../operations", () => ({ signIn: vi.fn(async () => undefined) }));
import { signIn } from "../operations";
import { installFakeBridge, type FakeBridge } from "../../test/fakeBridge";
import { INITIAL_CHAT } from "../model";
import { useChatStore } from "../store";
import { ChatUsagePopover } from "./ChatUsagePopover";
import { LEGEND_KEY } from "../../usage/chatUsagePopoverModel";
import { API_KEY_SIGN_IN } from "../../usage/usageDialogModel";
import { clearLimits, emptyUsage, limitsStore, setLiveUsage } from "../../usage/limitsStore";
import { resetSpend } from "../../usage/spend";
import type { AuthStatus } from "../../usage/usageCommands";
import { resetWorkspaceUsageCache } from "../../usage/workspaceUsage";

const CHAT = "ses-usage";
// A workspace of its own per test: a refresh left pending by one test must not hold the next.
let WS = "";
let nth = 0;
const HOUR = 3600;

const auth = (fields: Partial<AuthStatus>): AuthStatus => ({
  logged_in: false,
  email: null,
  auth_method: null,
  org_name: null,
  subscription_type: null,
  cli_missing: false,
  ...fields,
});

let bridge: FakeBridge;
const never = () => new Promise(() => undefined);
function answerSignIn(answer: AuthStatus | null, liveUsage: () => unknown = never, env: Record<string, string> = {}) {
  bridge = installFakeBridge({
    claude_auth_status: () => answer ?? never(),
    workspace_get_env_vars: () => env,
    claude_status_read: () => ({ available: false, last_updated_at: null, context_used_pct: null }),
    claude_live_usage: liveUsage,
  });
}

const show = (account: string | null = null) => render(<ChatUsagePopover chatId={CHAT} workspaceId={WS} account={account} onClose={() => undefined} />);

beforeEach(() => {
  WS = `ws-usage-${++nth}`;
  localStorage.clear();
  clearLimits();
  resetSpend();
  resetWorkspaceUsageCache();
  useChatStore.setState({ chats: { [CHAT]: { ...INITIAL_CHAT, sessionId: "agent-1", contextPct: 42 } } });
});
afterEach(cleanup);

describe("the chat usage popover", () => {
  it("waits for the sign-in answer first", () => {
    answerSignIn(null);
    show();
    expect(screen.getByText("Checking Claude's sign-in…")).toBeTruthy();
  });

  it.each([
    [auth({}), null, "This workspace has its own Claude login.", true],
    [auth({}), "acct:x", "The account this chat runs on isn't signed in.", true],
    [auth({ cli_missing: true }), null, "Claude Code isn't installed (no `claude` on your PATH).", false],
  ])("not signed in: %j on %s", async (answer, account, line, offersLogin) => {
    answerSignIn(answer);
    show(account);
    expect(await screen.findByText("Not signed in to Claude")).toBeTruthy();
    expect(screen.getByText(line)).toBeTruthy();
    expect(!!screen.queryByText("Log in to Claude")).toBe(offersLogin);
    expect(screen.queryByLabelText("What do these mean?")).toBeNull();
    expect(bridge.callsOf("claude_auth_status")[0]).toEqual({ workspaceId: WS, force: false, account });
  });

  const KEY = { ANTHROPIC_API_KEY: "sk-ant-test" };
  it.each([
    ["not signed in, a key in the environment", auth({}), KEY, "Using an API key", true],
    ["on an extra account not signed in, a key in the environment", auth({}), KEY, "Using an API key", true],
    ["not signed in, a blank key", auth({}), { ANTHROPIC_API_KEY: "  " }, "Not signed in to Claude", false],
    ["signed in, a key besides", auth({ logged_in: true, email: "dana@x.io" }), KEY, "dana@x.io", false],
    ["no Claude Code, a key in the environment", auth({ cli_missing: true }), KEY, "Not signed in to Claude", false],
  ])("%s: says so as Usage & limits does", async (what, answer, env, title, onKey) => {
    answerSignIn(answer, never, env);
    localStorage.setItem("caldrow.chatSpend.v1", JSON.stringify({ "agent-1": { input: 1000, output: 500, cacheRead: 0, cacheWrite: 0, usd: 0.5, turns: 2, since: 1, at: 2 } }));
    show(what.includes("extra account") ? "acct:x" : null);
    expect(await screen.findByText(title)).toBeTruthy();
    const note = screen.queryByText(API_KEY_SIGN_IN.note);
    expect(!!note).toBe(onKey);
    if (!onKey) return;
    expect(note!.textContent).toMatch(/^Claude runs here with the ANTHROPIC_API_KEY set in the workspace's environment, billed by use/);
    expect(screen.queryByText("Not signed in to Claude")).toBeNull();
    expect(screen.queryByText("Log in to Claude")).toBeNull();
    expect(screen.queryByText(/No usage numbers yet/)).toBeNull();
    expect(screen.getByText("At API prices — this sign-in is billed by use.")).toBeTruthy();
  });

  it("'Log in to Claude' signs in in this chat, closes, and the next popover shows the login pending", async () => {
    answerSignIn(auth({}));
    const onClose = vi.fn();
    const first = render(<ChatUsagePopover chatId={CHAT} workspaceId={WS} onClose={onClose} />);
    expect(screen.queryByText(/Finish the login/)).toBeNull();
    fireEvent.click(await screen.findByText("Log in to Claude"));
    expect(signIn).toHaveBeenCalledWith(CHAT);
    expect(onClose).toHaveBeenCalled();
    first.unmount();
    show();
    expect(await screen.findByText("Finish the login in the new terminal — this updates when it's done.")).toBeTruthy();
  });

  it("signed in with live numbers: identity, rows, terms, the legend once, context and spend", async () => {
    answerSignIn(auth({ logged_in: true, email: "dana@x.io", subscription_type: "max", org_name: "Acme" }));
    const now = Math.floor(Date.now() / 1000);
    setLiveUsage(WS, {
      ...emptyUsage(now),
      five_hour: { utilization: 20, resets_at: new Date((now + 2 * HOUR) * 1000).toISOString() },
      seven_day: { utilization: 30, resets_at: new Date((now + 84 * HOUR) * 1000).toISOString() },
      seven_day_opus: { utilization: 91, resets_at: null },
    }, "claude");
    limitsStore.setState({ contextTokens: { [CHAT]: { used: 84_000, max: 200_000 } } });
    localStorage.setItem("caldrow.chatSpend.v1", JSON.stringify({ "agent-1": { input: 1000, output: 500, cacheRead: 0, cacheWrite: 0, usd: 0.5, turns: 2, since: 1, at: 2 } }));

    const { unmount } = show();
    expect(await screen.findByText("dana@x.io")).toBeTruthy();
    expect(screen.getByText("Max · Acme")).toBeTruthy();
    expect(screen.getByLabelText("Signed in")).toBeTruthy();
    expect(screen.getAllByTestId("chat-usage-row").map((r) => r.firstElementChild?.textContent)).toEqual(["5-hour session20%", "Weekly · all models30%"]);
    expect(screen.getByText("By model · weekly")).toBeTruthy();
    expect(screen.getByText("Opus")).toBeTruthy();
    // The weekly row forecasts from the window's average, so the legend is due in this first popover.
    expect(screen.getByText(/expected by the reset/)).toBeTruthy();
    expect(localStorage.getItem(LEGEND_KEY)).toBe("1");
    expect(screen.getByText("84k of 200k tokens — when it fills up, Claude summarizes older messages to keep going.")).toBeTruthy();
    expect(screen.getByText("Used so far")).toBeTruthy();
    expect(screen.getByTitle("What the same work would cost at Claude's API prices").textContent).toBe("≈ $0.50");
    expect(screen.getByText("2k tokens over 2 turns")).toBeTruthy();
    expect(screen.getByText("Updated just now · from Claude")).toBeTruthy();

    expect(screen.queryByText("Forecast")).toBeNull();
    fireEvent.click(screen.getByLabelText("What do these mean?"));
    expect(screen.getByText("Forecast").parentElement?.textContent).toBe(
      "Forecast — the striped part of a bar: where you'll be at the reset at your recent pace. Hover a sentence for your pace.",
    );
    unmount();

    show();
    await screen.findByText("dana@x.io");
    expect(screen.queryByText(/expected by the reset/)).toBeNull();
  });

  const refused = () => Promise.reject("Claude couldn't be asked.");
  it.each([
    ["no limits", { answer: "rate_limits_available: false" }, "Plan limits don't apply to this sign-in — it's billed by use (an API key or a cloud provider).", "Updated"],
    ["still asking", never, "Loading usage", "Getting the numbers…"],
    ["asking failed", refused, "No usage numbers yet — Claude reports them once it's running in this workspace, or press Refresh.", "No numbers yet"],
  ])("signed in without numbers: %s", async (_, live, text, footer) => {
    const liveUsage = typeof live === "function" ? live : () => ({ answer: { rate_limits_available: false }, fetchedAt: 0 });
    answerSignIn(auth({ logged_in: true, auth_method: "api_key" }), liveUsage);
    show();
    expect(await screen.findByText("API key")).toBeTruthy();
    await screen.findByText((_, el) => !!el && (el.textContent === text || el.getAttribute("aria-label") === text) && el.children.length === 0);
    if (footer !== "Updated") expect(screen.getByText(footer)).toBeTruthy();
    if (live === refused) expect((await screen.findByRole("status")).textContent).toBe("Claude couldn't be asked.");
  });
});
