// What signing out, or a session that expired, closes, in this order: the board runs, every agent
// chat with its state, the sessions' attention marks, and the usage-limits view. Terminals close
// with the application's view, which the sign-in screen replaces.
import { onSignOut } from "../account/accountStore";
import { stopAllChats } from "../chat/transport";
import { stopAllBoardRuns } from "../tasks/boardRuns";
import { useAttention } from "../terminal/watchers";
import { clearLimits } from "../usage/limitsStore";

export function installSignOutCleanup(): () => void {
  const offs = [
    onSignOut(() => stopAllBoardRuns()),
    onSignOut(() => stopAllChats()),
    onSignOut(() => useAttention.setState({ waiting: {}, tails: {}, finished: {}, failed: {} })),
    onSignOut(() => clearLimits()),
  ];
  return () => offs.forEach((off) => off());
}
