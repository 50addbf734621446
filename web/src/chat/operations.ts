// What the chat views ask of a running agent besides messages: signing in, at-sign file
// suggestions, putting files back to an earlier message, and background work.
import { create } from "zustand";
import { ask } from "../common/confirm";
import { commands } from "../ipc/commands";
import { errorText } from "../ipc/errors";
import { loadAccounts, setDefaultAccount, setWorkspaceSignIn } from "../usage/accountsStore";
import { homeDir, tildify } from "../lib/paths";
import { useWorkspaceState } from "../state/workspaceState";
import { requestIfRunning, setSignInHook } from "./channel";
import { AUTHENTICATE_TIMEOUT_MS, LONG_TIMEOUT_MS, OAUTH_WAIT_TIMEOUT_MS } from "./control";
import { isRecord } from "./protocol";
import { chatOf } from "./store";
import { agentLabelOf, applyToChat, currentToken, isChatRunning, restartChat, sessionOf, startChat, switchAccount } from "./transport";

function notice(id: string, text: string, tone: "info" | "error" = "info"): void {
  applyToChat(id, { type: "local/notice", tone, text });
}

// ---- Sign-in.

export type SignInStep =
  | { step: "working" }
  | { step: "browser"; automaticUrl: string | null; manualUrl: string | null }
  | { step: "done"; email: string | null }
  | { step: "error"; error: string };

/** The sign-in card's state per chat. */
export const useSignIn = create<{ cards: Record<string, SignInStep> }>()(() => ({ cards: {} }));

function setCard(id: string, card: SignInStep | null): void {
  useSignIn.setState((s) => {
    const cards = { ...s.cards };
    if (card) cards[id] = card;
    else delete cards[id];
    return { cards };
  });
}

/** Opens an address in the user's browser (the shell's opener). */
let openUrl: (url: string) => void = (url) => void commands.openUrl(url).catch(() => undefined);
export function setUrlOpener(f: (url: string) => void): void {
  openUrl = f;
}


/** The browser sign-in: with a Claude plan, or with `console` an Anthropic Console (API) account. */
export async function signIn(id: string, console = false): Promise<void> {
  setCard(id, { step: "working" });
  try {
    if (!isChatRunning(id)) await startChat(id);
    if (!isChatRunning(id)) throw new Error("Claude isn't running.");
    // Started from outside the chat (the usage views), the chat shows the sign-in as its own card.
    applyToChat(id, { type: "local/account", loggedIn: false });
    const auth = await requestIfRunning(id, { subtype: "claude_authenticate", loginWithClaudeAi: !console }, AUTHENTICATE_TIMEOUT_MS);
    const automaticUrl = typeof auth.automaticUrl === "string" ? auth.automaticUrl : null;
    const manualUrl = typeof auth.manualUrl === "string" ? auth.manualUrl : null;
    setCard(id, { step: "browser", automaticUrl, manualUrl });
    if (automaticUrl) openUrl(automaticUrl);
    const done = await requestIfRunning(id, { subtype: "claude_oauth_wait_for_completion" }, OAUTH_WAIT_TIMEOUT_MS);
    const email = isRecord(done.account) && typeof done.account.email === "string" ? done.account.email : null;
    setCard(id, { step: "done", email });
    void loadAccounts().catch(() => undefined);
    applyToChat(id, { type: "local/account", loggedIn: true });
    const label = agentLabelOf(id);
    notice(id, email ? `Logged in to ${label} as ${email}.` : `Logged in to ${label}.`);
    setTimeout(() => {
      if (useSignIn.getState().cards[id]?.step === "done") setCard(id, null);
    }, 4000);
  } catch (e) {
    setCard(id, { step: "error", error: errorText(e) });
  }
}

/**
 * The sign-in started from outside a chat: in the workspace's focused Claude chat, else in a new
 * one, which takes the focus. Answers the chat's id.
 */
export function signInInWorkspace(workspaceId: string): string {
  const st = useWorkspaceState.getState();
  const focused = st.sessions.find((x) => x.id === st.focusedSessionId);
  const isClaudeChat = focused && focused.workspaceId === workspaceId && focused.agentView === "chat" && (focused.chatAgent ?? "claude") === "claude";
  const id = isClaudeChat ? focused.id : st.openSession(workspaceId, { agentView: "chat" }).id;
  st.focusWorkspace(workspaceId);
  st.focusSession(id);
  void signIn(id);
  return id;
}

/** A code pasted from the browser, "<code>#<state>". */
export async function sendSignInCode(id: string, pasted: string): Promise<void> {
  const [code, state = ""] = pasted.trim().split("#");
  if (!code) return;
  try {
    await requestIfRunning(id, { subtype: "claude_oauth_callback", authorizationCode: code, state }, LONG_TIMEOUT_MS);
  } catch (e) {
    setCard(id, { step: "error", error: errorText(e) });
  }
}

/**
 * A signed-out chat goes on with an account this computer is already signed in to: the chat's own
 * account changes when it has one, else the workspace's; either way the chat restarts on it.
 */
export async function useSignedInAccount(id: string, workspaceId: string, key: string, email: string): Promise<void> {
  setCard(id, null);
  try {
    if (sessionOf(id)?.chatAccount) {
      await switchAccount(id, key, email);
    } else {
      await setDefaultAccount(workspaceId, key);
      notice(id, `Claude is on ${email} now.`);
      await restartChat(id);
    }
    applyToChat(id, { type: "local/account", loggedIn: true });
  } catch (e) {
    setCard(id, { step: "error", error: errorText(e) });
  }
}

export function dismissSignIn(id: string): void {
  setCard(id, null);
}

// ---- File suggestions for at-sign mentions.

const suggestedOnce = new Set<string>();

export const SUGGESTION_RETRIES = 2;
export const SUGGESTION_RETRY_MS = 400;
export const SUGGESTIONS_MAX = 12;

const wait = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** The agent's paths for a query; an idle chat starts first. Empty on any failure. */
export async function fileSuggestions(id: string, query: string): Promise<string[]> {
  try {
    if (!isChatRunning(id)) await startChat(id);
    if (!isChatRunning(id)) return [];
    for (let attempt = 0; ; attempt++) {
      const r = await requestIfRunning(id, { subtype: "file_suggestions", query });
      const list = Array.isArray(r.suggestions) ? r.suggestions : [];
      const paths = list.filter(isRecord).map((s) => s.path).filter((p): p is string => typeof p === "string");
      const token = currentToken(id) ?? "";
      if (paths.length) suggestedOnce.add(token);
      if (paths.length || !query || attempt >= SUGGESTION_RETRIES || suggestedOnce.has(token)) return paths.slice(0, SUGGESTIONS_MAX);
      await wait(SUGGESTION_RETRY_MS);
    }
  } catch {
    return [];
  }
}

/** The text a chosen path is inserted as. */
export function mentionText(path: string): string {
  const folder = path.endsWith("/");
  if (/\s/.test(path)) return folder ? `@"${path}` : `@"${path}" `;
  return folder ? `@${path}` : `@${path} `;
}

// ---- Files back to an earlier message.

function shownPath(path: string, folder: string | null): string {
  if (folder && path.startsWith(folder.replace(/\/+$/, "") + "/")) return path.slice(folder.replace(/\/+$/, "").length + 1);
  return homeDir() || path.startsWith("/") ? tildify(path) : path;
}

export async function undoToMessage(id: string, uuid: string): Promise<void> {
  if (chatOf(id).phase === "working") return notice(id, "Wait for Claude to finish, then undo the changes.");
  let check: Record<string, unknown>;
  try {
    check = await requestIfRunning(id, { subtype: "rewind_files", user_message_id: uuid, dry_run: true });
  } catch (e) {
    return notice(id, `Couldn't check what would change: ${errorText(e)}`, "error");
  }
  if (check.canRewind === false) {
    return notice(id, `Can't undo from this message: ${typeof check.error === "string" && check.error ? check.error : "Claude Code has no checkpoint for it"}`, "error");
  }
  const files = Array.isArray(check.filesChanged) ? check.filesChanged.filter((f): f is string => typeof f === "string") : [];
  if (!files.length) return notice(id, "Nothing to undo — no file changed since this message.");
  const plural = files.length !== 1;
  const ins = typeof check.insertions === "number" ? check.insertions : 0;
  const del = typeof check.deletions === "number" ? check.deletions : 0;
  const counts = [ins ? `+${ins}` : "", del ? `−${del}` : ""].filter(Boolean).join(" ");
  const answer = await ask({
    title: `Undo changes to ${files.length} ${plural ? "files" : "file"}?`,
    message: `${plural ? "Puts these files back the way they were before this message" : "Puts this file back the way it was before this message"}${counts ? ` (${counts} lines)` : ""}. Only files are restored — the conversation stays as it is, and Claude isn't told.`,
    items: files.map((f) => shownPath(f, chatOf(id).cwd)),
    confirmLabel: "Undo changes",
  });
  if (answer !== "confirm") return;
  if (chatOf(id).phase === "working") return notice(id, "Claude started working — undo the changes once it's done.");
  try {
    const done = await requestIfRunning(id, { subtype: "rewind_files", user_message_id: uuid, dry_run: false });
    if (done.canRewind === false) throw new Error(typeof done.error === "string" && done.error ? done.error : "refused");
    const links = typeof done.skippedLinks === "number" ? done.skippedLinks : 0;
    notice(
      id,
      `Restored ${files.length} ${plural ? "files" : "file"} to before this message${links ? ` (${links} ${links === 1 ? "link" : "links"} left as they are)` : ""}`,
    );
  } catch (e) {
    notice(id, `Couldn't undo the changes: ${errorText(e)}`, "error");
  }
}

// ---- Background work.

export async function sendToBackground(id: string, toolUseId: string): Promise<void> {
  try {
    const r = await requestIfRunning(id, { subtype: "background_tasks", tool_use_id: toolUseId });
    if (r.backgrounded === false) notice(id, "It couldn't go to the background — it may have just finished.");
  } catch (e) {
    notice(id, `Couldn't send it to the background: ${errorText(e)}`, "error");
  }
}

export async function stopTask(id: string, taskId: string): Promise<void> {
  try {
    await requestIfRunning(id, { subtype: "stop_task", task_id: taskId });
  } catch (e) {
    notice(id, `Couldn't stop the task: ${errorText(e)}`, "error");
  }
}

export async function taskOutput(id: string, taskId: string): Promise<{ output: string; totalBytes: number | null; truncated: boolean }> {
  const r = await requestIfRunning(id, { subtype: "get_task_output", task_id: taskId });
  return {
    output: typeof r.output === "string" ? r.output : "",
    totalBytes: typeof r.total_bytes === "number" ? r.total_bytes : null,
    truncated: r.truncated === true,
  };
}

export function installChatOperations(): void {
  setSignInHook(signIn);
  setWorkspaceSignIn((workspaceId) => void signInInWorkspace(workspaceId));
}
