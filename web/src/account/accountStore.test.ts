import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { codeDigits } from "./SignInScreen";

const view = (name: string | null, offline = false) => ({
  user: { email: "ada@example.com", name, method: "magic", admin: false },
  offline,
});

let bridge: FakeBridge;

async function store() {
  vi.resetModules();
  return (await import("./accountStore")).useAccount;
}

beforeEach(() => {
  bridge = installFakeBridge();
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__CALDROW__;
});

describe("account store", () => {
  it("runs without sign-in when the build has no account service", async () => {
    bridge.handlers.auth_session = () => Promise.reject("This build has no account service.");
    const account = await store();
    await account.getState().bootstrap();
    expect(account.getState()).toMatchObject({ booted: true, available: false, user: null });
  });

  it("refuses bad input before any command", async () => {
    const account = await store();
    const s = account.getState();
    await expect(s.loginPassword(" ada@example ", "secret12")).rejects.toThrow("Enter a valid email address.");
    await expect(s.loginPassword("ada@example.com", "12345")).rejects.toThrow("Password must be at least 6 characters.");
    await expect(s.requestMagic("a b@c.d")).rejects.toThrow("Enter a valid email address.");
    await expect(s.verifyMagic("ada@example.com", "12345")).rejects.toThrow("Enter the 6-digit code.");
    await expect(s.setName("  ", "x")).rejects.toThrow("Enter your first name.");
    expect(bridge.calls).toEqual([]);
  });

  it("asks for a name only after a code sign-in to an account without one", async () => {
    bridge.handlers.auth_login = () => view(null);
    bridge.handlers.auth_verify_magic = () => view(null);
    const account = await store();
    await account.getState().loginPassword(" ada@example.com ", " secret12");
    expect(bridge.callsOf("auth_login")[0]).toEqual({ email: "ada@example.com", password: " secret12" });
    expect(account.getState().askName).toBe(false);
    await account.getState().verifyMagic("ada@example.com", " 123456 ");
    expect(bridge.callsOf("auth_verify_magic")[0]).toEqual({ email: "ada@example.com", code: "123456" });
    expect(account.getState().askName).toBe(true);
  });

  it("an expiry takes the user to sign-in with the notice and runs the clean-up", async () => {
    bridge.handlers.auth_session = () => view("Ada");
    vi.resetModules();
    const fresh = await import("./accountStore");
    const cleanup = vi.fn();
    fresh.onSignOut(cleanup);
    await fresh.useAccount.getState().bootstrap();
    expect(fresh.useAccount.getState().user?.name).toBe("Ada");
    bridge.emit("auth-changed", { reason: "expired", view: null });
    expect(fresh.useAccount.getState()).toMatchObject({ user: null, notice: "Your session expired — sign in again." });
    expect(cleanup).toHaveBeenCalledOnce();
  });

  it("while offline, re-checks every 30 seconds until the service answers", async () => {
    vi.useFakeTimers();
    let offline = true;
    bridge.handlers.auth_session = () => view("Ada", offline);
    const account = await store();
    await account.getState().bootstrap();
    expect(account.getState().offline).toBe(true);
    offline = false;
    await vi.advanceTimersByTimeAsync(30_000);
    expect(account.getState().offline).toBe(false);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(bridge.callsOf("auth_session").length).toBe(2);
  });

  it("a sign-out that the keyring resisted still signs out", async () => {
    bridge.handlers.auth_login = () => view("Ada");
    bridge.handlers.auth_logout = () => Promise.reject("Signed out. The keyring wouldn't delete your saved session, so it was emptied instead.");
    const account = await store();
    await account.getState().loginPassword("ada@example.com", "secret12");
    await account.getState().logout();
    expect(account.getState().user).toBeNull();
  });
});

describe("code input", () => {
  it("keeps six digits of what was pasted", () => {
    expect(codeDigits("1 2 3 4 5 6")).toBe("123456");
    expect(codeDigits("1234567")).toBe("123456");
    expect(codeDigits("ab12")).toBe("12");
  });
});
