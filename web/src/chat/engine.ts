// Starts the chat engine once per page: wires the channel, notices and in-app MCP server into the
// transport, and, when the window runs under automation, the test hook end-to-end tests drive.
import { commands } from "../ipc/commands";
import "./adapters";
import { onPageEvent } from "../lib/events";
import { refreshSessionSummaries } from "../state/gitSummary";
import { applyRateLimitEvent, parseUsageAnswer, setLiveUsage, setNoLimits, type RateLimitInfo } from "../usage/limitsStore";
import { installChatChannel, sendAsUser, setRateLimitSink, setUsageSink } from "./channel";
import { installColdChats } from "./coldChats";
import { installChatOperations } from "./operations";
import { openChatFromTerminal } from "./handoff";
import { cancelMcpConfirmations, hasOpenMcpConfirmations } from "./mcp/server";
import { installChatNotices } from "./notices";
import { installChatTestHook } from "./testHook";
import { ensureChatListeners, insertIntoComposer, onTurnEnd, setAppVersionSource, setConfirmationHooks } from "./transport";

let stopEngine: (() => void) | null = null;

export function startChatEngine(): () => void {
  if (stopEngine) return stopEngine;
  installChatChannel();
  installColdChats();
  installChatOperations();
  setConfirmationHooks(cancelMcpConfirmations, hasOpenMcpConfirmations);
  setAppVersionSource(() => commands.appVersion());
  setRateLimitSink((workspaceId, info) => applyRateLimitEvent(workspaceId, info as RateLimitInfo));
  setUsageSink((workspaceId, answer) => {
    const parsed = parseUsageAnswer(answer, Math.floor(Date.now() / 1000));
    if (parsed.kind === "ok") setLiveUsage(workspaceId, parsed.usage, "claude");
    else if (parsed.kind === "no-limits") setNoLimits(workspaceId);
  });
  const stops = [
    installChatNotices(),
    // Text handed to a chat to send (a prompt's Send, a board's task) is sent whether or not the
    // chat is on screen; one the chat doesn't take waits in its input instead.
    onPageEvent<{ sessionId?: string; text?: string; send?: boolean }>("chat-insert", (d) => {
      const { sessionId, text } = d;
      if (d.send !== true || typeof sessionId !== "string" || typeof text !== "string") return;
      void sendAsUser(sessionId, text).then((sent) => sent || insertIntoComposer(sessionId, text), () => insertIntoComposer(sessionId, text));
    }),
    // Whatever the agent, a turn may have changed the chat's folder.
    onTurnEnd((t) => refreshSessionSummaries(t.id)),
    onPageEvent<{ sessionId?: string; folder?: string; args?: string[]; agent?: string | null }>("open-chat-from-terminal", (d) => {
      if (typeof d.sessionId === "string" && typeof d.folder === "string") {
        void openChatFromTerminal(d.sessionId, d.folder, Array.isArray(d.args) ? d.args : [], d.agent ?? null);
      }
    }),
  ];
  void ensureChatListeners();
  if (typeof navigator !== "undefined" && navigator.webdriver) stops.push(installChatTestHook());
  stopEngine = () => {
    for (const s of stops) s();
    stopEngine = null;
  };
  return stopEngine;
}
