// After a first sign-in by code to an account without a name: what should we call you?
import { useState } from "react";
import { useAccount } from "./accountStore";
import { errorText } from "../ipc/errors";
import { toast } from "../common/toasts";
import { Busy, WelcomeLayout } from "./WelcomeLayout";

export const HEARD_FROM: Array<[string, string]> = [
  ["x", "X (Twitter)"],
  ["reddit", "Reddit"],
  ["hacker-news", "Hacker News"],
  ["product-hunt", "Product Hunt"],
  ["youtube", "YouTube"],
  ["linkedin", "LinkedIn"],
  ["github", "GitHub"],
  ["search", "A search engine"],
  ["ai-assistant", "An AI assistant"],
  ["friend", "A friend or colleague"],
  ["newsletter", "A newsletter or blog"],
  ["other", "Somewhere else"],
];

export function NameScreen() {
  const [first, setFirst] = useState("");
  const [last, setLast] = useState("");
  const [heard, setHeard] = useState("");
  const [sending, setSending] = useState(false);

  async function submit() {
    if (sending || !first.trim()) return;
    setSending(true);
    try {
      await useAccount.getState().setName(first, last, heard || undefined);
    } catch (error) {
      toast.error(errorText(error));
      setSending(false);
    }
  }

  return (
    <WelcomeLayout testId="name-screen">
      <form onSubmit={(e) => (e.preventDefault(), void submit())}>
        <h1>Welcome to Caldrow</h1>
        <p className="welcome-text">Your account is ready. What should we call you?</p>
        <label className="welcome-field">
          <span>First name</span>
          <input autoFocus autoComplete="given-name" maxLength={100} value={first} disabled={sending} onChange={(e) => setFirst(e.target.value)} />
        </label>
        <label className="welcome-field">
          <span>Last name (optional)</span>
          <input autoComplete="family-name" maxLength={100} value={last} disabled={sending} onChange={(e) => setLast(e.target.value)} />
        </label>
        <label className="welcome-field">
          <span>How did you hear about Caldrow? (optional)</span>
          <select value={heard} disabled={sending} onChange={(e) => setHeard(e.target.value)}>
            <option value="">Choose…</option>
            {HEARD_FROM.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </select>
        </label>
        <button type="submit" className="welcome-primary" disabled={sending || !first.trim()}>
          <Busy on={sending}>Continue</Busy>
        </button>
        <button type="button" className="welcome-link is-centered" disabled={sending} onClick={() => useAccount.getState().skipName()}>
          Skip for now
        </button>
      </form>
    </WelcomeLayout>
  );
}
