// Signing in to Codex from the chat: the ChatGPT login Codex opens, and the page's waits for it to
// finish, answered with the account once Codex says it did.
import { isObj, nonBlank, str, type Json, type PageAnswers } from "../adapterKit";
import type { CodexConnection } from "./requests";
import type { CodexSession } from "./session";

export class CodexSignIn {
  private loginId: string | null = null;
  private parkedWaits: string[] = [];
  private outcome: { ok: true } | { ok: false; error: string } | null = null;

  constructor(
    private readonly connection: CodexConnection,
    private readonly session: CodexSession,
    private readonly page: PageAnswers,
  ) {}

  /** The page's `claude_authenticate`. */
  start(requestId: string, req: Json): void {
    if (req.loginWithClaudeAi === false)
      return this.page.refuse(
        requestId,
        "Codex signs in with a ChatGPT account here — an API key login isn't available in the chat.",
      );
    this.connection.request("account/login/start", { type: "chatgpt" }, { kind: "login", requestId });
  }

  /** Codex's answer to the login's start: the page it opened. */
  started(requestId: string, result: Json | undefined): void {
    const url = result ? nonBlank(result.authUrl) : undefined;
    if (!url) return this.page.refuse(requestId, "Codex didn't give a login page.");
    this.loginId = str(result?.loginId) ?? null;
    this.outcome = null;
    this.page.answer(requestId, { automaticUrl: url, manualUrl: url });
  }

  /** The page's `claude_oauth_wait_for_completion`: answered when the login finishes. */
  wait(requestId: string): void {
    this.parkedWaits.push(requestId);
    this.settle();
  }

  /** Codex's `account/login/completed`. */
  completed(params: Json): void {
    const id = str(params.loginId);
    if (id && this.loginId && id !== this.loginId) return;
    if (params.success === true) {
      this.session.signedIn = "yes";
      this.outcome = { ok: true };
    } else {
      this.outcome = { ok: false, error: nonBlank(params.error) ?? "The login didn't finish." };
    }
    this.settle();
  }

  /** The account read after a login: the waits are answered with it. */
  accountRead(result: Json | undefined): void {
    const account = result && isObj(result.account) ? result.account : null;
    if (account) this.session.noteAccount(account);
    const answer = { account: account && nonBlank(account.email) ? { email: account.email } : {} };
    const waits = this.parkedWaits;
    this.parkedWaits = [];
    for (const id of waits) this.page.answer(id, answer);
  }

  private settle(): void {
    const outcome = this.outcome;
    if (!outcome || this.parkedWaits.length === 0) return;
    this.outcome = null;
    if (outcome.ok) {
      this.connection.request("account/read", { refreshToken: false }, { kind: "loginAccount" });
      return;
    }
    const waits = this.parkedWaits;
    this.parkedWaits = [];
    for (const id of waits) this.page.refuse(id, outcome.error);
  }
}
