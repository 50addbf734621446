// The sign-in screen: an e-mailed six-digit code, or a password, or a password-reset e-mail.
import { useEffect, useRef, useState } from "react";
import { useAccount } from "./accountStore";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { Busy, SITE_HOST, WelcomeLayout } from "./WelcomeLayout";

type Step = "email" | "password" | "reset" | "code";
type Action = "send" | "password" | "verify" | "resend";

const RESEND_SECONDS = 30;

/** Digits only, at most six: what the code input keeps of what was typed or pasted. */
export function codeDigits(text: string): string {
  return text.replace(/[^0-9]/g, "").slice(0, 6);
}

export function SignInScreen() {
  const notice = useAccount((s) => s.notice);
  const [step, setStep] = useState<Step>("email");
  const [email, setEmail] = useState("");
  const [password, setPassword] = useState("");
  const [code, setCode] = useState("");
  const [countdown, setCountdown] = useState(0);
  const [busy, setBusy] = useState<Action | null>(null);
  const emailInput = useRef<HTMLInputElement>(null);
  const passwordInput = useRef<HTMLInputElement>(null);
  const lastVerified = useRef("");

  useEffect(() => {
    if (countdown <= 0) return;
    const t = setTimeout(() => setCountdown((n) => n - 1), 1000);
    return () => clearTimeout(t);
  }, [countdown]);

  useEffect(() => {
    if (step === "email" || (step === "password" && !email)) emailInput.current?.focus();
    else if (step === "password") passwordInput.current?.focus();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [step]);

  const account = useAccount.getState;
  const trimmed = email.trim();

  async function run(action: Action, work: () => Promise<void>) {
    if (busy) return;
    setBusy(action);
    try {
      await work();
    } catch (error) {
      const text = errorText(error);
      const lower = text.toLowerCase();
      if (lower.includes("google") && lower.includes("email me a code")) {
        toast.error(text, undefined, { duration: 10_000, action: { label: "Email me a code", run: () => void requestCode() } });
      } else if (action === "send") {
        toast.error(text, undefined, { duration: 10_000, action: { label: "Use a password", run: () => setStep("password") } });
      } else {
        toast.error(text);
      }
      if (action === "verify") setCode("");
    } finally {
      setBusy(null);
    }
  }

  const requestCode = () =>
    run("send", async () => {
      await account().requestMagic(email);
      setCode("");
      lastVerified.current = "";
      setStep("code");
      setCountdown(RESEND_SECONDS);
    });

  const verify = (value: string) => run("verify", () => account().verifyMagic(email, value));

  const onCode = (text: string) => {
    const digits = codeDigits(text);
    setCode(digits);
    if (digits.length === 6 && digits !== lastVerified.current) {
      lastVerified.current = digits;
      void verify(digits);
    }
  };

  const disabled = busy !== null;
  const emailField = (
    <label className="welcome-field">
      <span>Email</span>
      <input
        ref={emailInput}
        type="email"
        placeholder="you@example.com"
        autoComplete="email"
        value={email}
        disabled={disabled}
        onChange={(e) => setEmail(e.target.value)}
        data-testid="signin-email"
      />
    </label>
  );

  let body;
  if (step === "email") {
    body = (
      <form onSubmit={(e) => (e.preventDefault(), void requestCode())}>
        <h1>Welcome to Caldrow</h1>
        <p className="welcome-text">Sign in, or create your account — all it takes is your email. We'll send you a 6-digit code.</p>
        {emailField}
        <button type="submit" className="welcome-primary" disabled={disabled} data-testid="signin-continue">
          <Busy on={busy === "send"}>Continue with email</Busy>
        </button>
        <div className="welcome-or">or</div>
        <button type="button" className="welcome-secondary" disabled={disabled} onClick={() => setStep("password")} data-testid="signin-use-password">
          Sign in with a password
        </button>
      </form>
    );
  } else if (step === "password") {
    body = (
      <form onSubmit={(e) => (e.preventDefault(), void run("password", () => account().loginPassword(email, password)))}>
        <h1>Sign in with your password</h1>
        <p className="welcome-text">Continue to your workspaces.</p>
        {emailField}
        <div className="welcome-field">
          {/* Not one <label>: it would make the link its control. */}
          <span className="welcome-field-row">
            <label htmlFor="signin-password">Password</label>
            <button
              type="button"
              className="welcome-link"
              disabled={disabled}
              onClick={() => {
                if (!trimmed) return setStep("email");
                void run("send", async () => {
                  await account().requestPasswordReset(email);
                  setStep("reset");
                });
              }}
            >
              Forgot password?
            </button>
          </span>
          <input
            ref={passwordInput}
            id="signin-password"
            type="password"
            placeholder="Password"
            autoComplete="current-password"
            value={password}
            disabled={disabled}
            onChange={(e) => setPassword(e.target.value)}
            data-testid="signin-password"
          />
        </div>
        <button type="submit" className="welcome-primary" disabled={disabled} data-testid="signin-submit">
          <Busy on={busy === "password"}>Sign in</Busy>
        </button>
        <button type="button" className="welcome-link is-centered" disabled={disabled} onClick={() => setStep("email")}>
          Email me a code instead
        </button>
      </form>
    );
  } else if (step === "reset") {
    body = (
      <div>
        <h1>Check your email</h1>
        <p className="welcome-text">
          If <b>{trimmed}</b> has a Caldrow account, we sent it a link to set a new password. It opens {SITE_HOST} and works for an hour.
        </p>
        <button type="button" className="welcome-primary" disabled={disabled} onClick={() => void requestCode()}>
          <Busy on={busy === "send"}>Sign in with a code instead</Busy>
        </button>
        <button type="button" className="welcome-link is-centered" disabled={disabled} onClick={() => setStep("password")}>
          Back to your password
        </button>
      </div>
    );
  } else {
    body = (
      <form onSubmit={(e) => (e.preventDefault(), code.length === 6 && void verify(code))}>
        <h1>Check your email</h1>
        <p className="welcome-text">
          We sent a 6-digit code to <b>{trimmed}</b>. It expires in 10 minutes.
        </p>
        <label className="code-boxes">
          <input
            className="code-input"
            type="text"
            inputMode="numeric"
            placeholder="6-digit code"
            aria-label="Verification code"
            autoComplete="one-time-code"
            autoFocus
            value={code}
            disabled={busy === "verify"}
            onChange={(e) => onCode(e.target.value)}
            data-testid="signin-code"
          />
          {Array.from({ length: 6 }, (_, i) => (
            <span key={i} className={`code-box${i === code.length ? " is-next" : ""}`} aria-hidden="true">
              {code[i] ?? ""}
            </span>
          ))}
        </label>
        <button type="submit" className="welcome-primary" disabled={disabled || code.length !== 6}>
          <Busy on={busy === "verify"}>Verify and sign in</Busy>
        </button>
        <div className="welcome-row">
          <button
            type="button"
            className="welcome-link"
            disabled={disabled || countdown > 0}
            onClick={() =>
              void run("resend", async () => {
                await account().requestMagic(email);
                setCountdown(RESEND_SECONDS);
                toast.success("We sent a new code", `Check ${trimmed}.`);
              })
            }
          >
            {busy === "resend" ? "Sending…" : countdown > 0 ? `Resend code in ${countdown}s` : "Resend code"}
          </button>
          <span>·</span>
          <button
            type="button"
            className="welcome-link"
            disabled={disabled}
            onClick={() => {
              setCountdown(0);
              setStep("email");
            }}
          >
            Use a different email
          </button>
        </div>
      </form>
    );
  }

  return (
    <WelcomeLayout testId="signin-screen">
      {notice && (
        <p className="welcome-notice" role="status" data-testid="signin-notice">
          {notice}
        </p>
      )}
      {body}
    </WelcomeLayout>
  );
}
