import { beforeEach, describe, expect, it } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { SignInScreen } from "./SignInScreen";
import { useAccount } from "./accountStore";
import { useToasts } from "../common/toasts";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";

const GOOGLE = "This account signs in with Google, which the app doesn't support yet. Use “Email me a code” instead.";
let bridge: FakeBridge;

beforeEach(() => {
  useToasts.getState().clear();
  useAccount.setState({ user: null, notice: null, askName: false });
  bridge = installFakeBridge({
    auth_request_magic: () => null,
    auth_verify_magic: () => ({ user: { email: "ada@example.com", name: "Ada", method: "magic", admin: false }, offline: false }),
  });
});

const type = (testId: string, value: string) => fireEvent.change(screen.getByTestId(testId), { target: { value } });
const press = (name: string) => act(async () => void fireEvent.click(screen.getByRole("button", { name })));

describe("sign-in screen", () => {
  it("Forgot password? with no address goes back to the first step without a request", async () => {
    render(<SignInScreen />);
    await press("Sign in with a password");
    await press("Forgot password?");
    expect(screen.getByText("Welcome to Caldrow")).toBeTruthy();
    expect(bridge.calls).toEqual([]);
  });

  it("turns the Google sentence into a toast that e-mails a code", async () => {
    bridge.handlers.auth_login = () => Promise.reject(GOOGLE);
    render(<SignInScreen />);
    await press("Sign in with a password");
    type("signin-email", "ada@example.com");
    type("signin-password", "secret12");
    await act(async () => void fireEvent.submit(screen.getByTestId("signin-password").closest("form")!));
    const shown = useToasts.getState().toasts[0];
    expect(shown).toMatchObject({ kind: "error", title: GOOGLE, duration: 10_000 });
    await act(async () => shown.action!.run());
    await waitFor(() => expect(screen.getByTestId("signin-code")).toBeTruthy());
    expect(bridge.callsOf("auth_request_magic")).toEqual([{ email: "ada@example.com" }]);
  });

  it("a pasted code with spaces signs in at once, and resend waits for its countdown", async () => {
    render(<SignInScreen />);
    type("signin-email", " ada@example.com ");
    await press("Continue with email");
    expect(screen.getByRole("button", { name: /Resend code in 30s/ })).toHaveProperty("disabled", true);
    await act(async () => void type("signin-code", "1 2 3 4 5 6 7"));
    expect(bridge.callsOf("auth_verify_magic")).toEqual([{ email: "ada@example.com", code: "123456" }]);
    expect(useAccount.getState().user?.name).toBe("Ada");
  });
});
