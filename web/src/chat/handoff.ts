// An agent launch typed in a workspace terminal becomes a chat: `claude …` or `codex …` caught by
// the shell's start-up files arrives here with its folder and arguments.
import { ask } from "../common/confirm";
import { emitPageEvent } from "../lib/events";
import { useWorkspaceState } from "../state/workspaceState";
import { sendMessage } from "./channel";
import { chatCommands } from "./chatCommands";
import { isEffortLevel } from "./model";
import { isRecord } from "./protocol";
import { applyToChat, chatHooks, exitChatToTerminal, insertIntoComposer, resetChat, sessionOf, startChat, stopChat } from "./transport";

export interface ClaudeLaunch {
  resume: string | null;
  /** Resume with the picker (a resume flag without id). */
  pickResume: boolean;
  continueLast: boolean;
  model: string | null;
  mode: string | null;
  effort: string | null;
  prompt: string | null;
  ignored: string[];
}

const SESSION_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const MODES = ["default", "acceptEdits", "plan", "bypassPermissions", "dontAsk", "auto"];

/** Reads the arguments of a `claude` launch the way the chat can honour them. */
export function parseClaudeArgs(args: readonly string[]): ClaudeLaunch {
  const out: ClaudeLaunch = { resume: null, pickResume: false, continueLast: false, model: null, mode: null, effort: null, prompt: null, ignored: [] };
  const words: string[] = [];
  for (let i = 0; i < args.length; i++) {
    const raw = args[i];
    if (raw === "--") {
      words.push(...args.slice(i + 1));
      break;
    }
    let flag = raw;
    let value: string | undefined;
    if (raw.startsWith("--") && raw.includes("=")) {
      flag = raw.slice(0, raw.indexOf("="));
      value = raw.slice(raw.indexOf("=") + 1);
    }
    const next = () => {
      if (value !== undefined) return value;
      if (i + 1 < args.length) return args[++i];
      return "";
    };
    switch (flag) {
      case "-r":
      case "--resume": {
        const candidate = value ?? args[i + 1];
        if (candidate !== undefined && SESSION_ID.test(candidate)) {
          out.resume = candidate;
          if (value === undefined) i++;
        } else out.pickResume = true;
        break;
      }
      case "-c":
      case "--continue":
        out.continueLast = true;
        break;
      case "--model":
        out.model = next() || null;
        break;
      case "--permission-mode": {
        const v = next();
        if (MODES.includes(v)) out.mode = v;
        else out.ignored.push(`--permission-mode ${v.trim()}`);
        break;
      }
      case "--dangerously-skip-permissions":
        out.mode = "bypassPermissions";
        break;
      case "--effort": {
        const v = next();
        if (isEffortLevel(v)) out.effort = v;
        else out.ignored.push(`--effort ${v.trim()}`);
        break;
      }
      default:
        if (raw.startsWith("-")) out.ignored.push(raw);
        else words.push(raw);
    }
  }
  const prompt = words.join(" ").trim();
  out.prompt = prompt || null;
  return out;
}

function focus(id: string): void {
  useWorkspaceState.getState().focusSession(id);
}

/** Opens the session's chat in a folder with the launch's arguments. */
export async function openChatFromTerminal(id: string, folder: string, args: readonly string[], agent: string | null): Promise<void> {
  const session = sessionOf(id);
  if (!session || session.kind === "ssh") return;
  const patch = useWorkspaceState.getState().patchSession;
  if ((agent ?? null) !== ((session.chatAgent as string | undefined) ?? null)) {
    patch(id, { chatAgent: agent ?? undefined, chatModel: null, chatMode: null, chatEffort: null });
  }
  if (agent) {
    await stopChat(id);
    patch(id, { agentView: "chat", claudeSessionId: null, chatCwd: folder });
    resetChat(id);
    focus(id);
    const text = args.join(" ").trim();
    if (text) await sendMessage(id, text);
    else await startChat(id);
    return;
  }
  const launch = parseClaudeArgs(args);
  if (launch.mode === "bypassPermissions") {
    const answer = await ask({
      title: "Start Claude with permission checks off?",
      message: "In Bypass mode Claude edits files and runs commands without asking you first.",
      confirmLabel: "Start in Bypass",
      cancelLabel: "Don't start",
      danger: true,
    });
    if (answer !== "confirm") return;
  }
  let resume = launch.resume;
  if (!resume && launch.continueLast) {
    try {
      const list = await chatCommands.sessions(session.workspaceId, folder);
      const first = list[0];
      resume = isRecord(first) && typeof first.sessionId === "string" ? first.sessionId : isRecord(first) && typeof first.id === "string" ? first.id : null;
    } catch {
      resume = null;
    }
  }
  await stopChat(id);
  const fields: Record<string, unknown> = { agentView: "chat", claudeSessionId: resume, chatCwd: folder };
  if (launch.model) fields.chatModel = launch.model;
  if (launch.mode) fields.chatMode = launch.mode;
  if (launch.effort) fields.chatEffort = launch.effort;
  patch(id, fields);
  resetChat(id);
  focus(id);
  if (launch.ignored.length) {
    applyToChat(id, {
      type: "local/notice",
      tone: "info",
      text: `Not available in the chat: ${launch.ignored.join(", ")} — run \`command claude …\` in the terminal for those.`,
    });
  }
  const hooks = chatHooks();
  if (launch.prompt && resume && hooks) {
    await startChat(id);
    const taken = await hooks.send(id, launch.prompt, []);
    if (!taken) insertIntoComposer(id, launch.prompt);
  } else if (launch.prompt) {
    await sendMessage(id, launch.prompt);
  } else {
    await startChat(id);
    if (resume) hooks?.resumed(id);
  }
  if (launch.pickResume) emitPageEvent("chat-resume", { sessionId: id });
}

/** The session's switch between its chat and its terminal. */
export async function toggleChatView(id: string): Promise<void> {
  const session = sessionOf(id);
  if (!session || session.kind === "ssh") return;
  if (session.agentView === "chat") return exitChatToTerminal(id, false);
  if (session.cwd) return openChatFromTerminal(id, session.cwd, [], (session.chatAgent as string | undefined) ?? null);
  useWorkspaceState.getState().patchSession(id, { agentView: "chat" });
}
