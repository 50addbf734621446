// Every row of the Settings view: its section, group, label and the extra words search looks at.
import { fuzzyMatch } from "../lib/fuzzy";

export type SectionId = "general" | "appearance" | "notifications" | "privacy" | "updates" | "account";

export const SECTIONS: { id: SectionId; label: string; subtitle: string; icon: string }[] = [
  { id: "general", label: "General", subtitle: "How new workspaces and sessions start.", icon: "⚙" },
  { id: "appearance", label: "Appearance", subtitle: "The chat's text size, and colours, type and cursor for every terminal.", icon: "◐" },
  { id: "notifications", label: "Notifications", subtitle: "Hear about it when an agent needs you — on this computer or your phone.", icon: "♪" },
  { id: "privacy", label: "Workspaces & privacy", subtitle: "What every workspace can see, crash reports, and the sessions running now.", icon: "⛨" },
  { id: "updates", label: "Updates", subtitle: "Caldrow updates itself: downloaded, checked, installed, relaunched.", icon: "⤓" },
  { id: "account", label: "Account", subtitle: "", icon: "☺" },
];

export interface IndexEntry {
  id: string;
  section: SectionId;
  group?: string;
  label: string;
  terms: string;
  adminOnly?: boolean;
}

const e = (id: string, section: SectionId, group: string | undefined, label: string, terms: string, adminOnly = false): IndexEntry => ({
  id,
  section,
  group,
  label,
  terms,
  adminOnly,
});

export const SETTINGS_INDEX: IndexEntry[] = [
  e("defaultAgent", "general", "New workspaces", "Default agent", "claude code codex cursor aider plain shell new workspace"),
  e("restoreLayout", "general", "New workspaces", "Restore sessions on launch", "layout reopen startup restart remember"),
  e("claudeOpensChat", "general", "Terminal", "Typing claude or codex opens the chat", "claude code codex chat gui terminal tui command launch"),
  e("coldChatAsk", "general", "Claude chat", "Ask before sending into a cold chat", "prompt cache cold idle tokens usage limits expensive summary compact resume dont ask again"),
  e("coldChatOffer", "general", "Claude chat", "Offer to summarize before a big chat goes cold", "prompt cache idle compaction summarize compact before expires cheap tokens"),
  e("pasteMode", "general", "Terminal", "Paste mode", "bracketed direct clipboard paste lines"),
  e("chatTextSize", "appearance", "Chat", "Chat text size", "chat font size bigger larger smaller readable text claude answers zoom"),
  e("themeId", "appearance", undefined, "Terminal theme", "colors colours palette ansi dracula nord solarized tokyo night gruvbox one dark"),
  e("fontFamily", "appearance", "Text", "Font", "font family typeface jetbrains sf mono menlo fira code geist monolisa"),
  e("fontSize", "appearance", "Text", "Font size", "text size zoom bigger smaller"),
  e("lineHeight", "appearance", "Text", "Line height", "line spacing leading"),
  e("cursorStyle", "appearance", "Cursor", "Cursor style", "bar block underline caret"),
  e("cursorBlink", "appearance", "Cursor", "Blinking cursor", "cursor blink caret"),
  e("backgroundOpacity", "appearance", undefined, "Background opacity", "transparency transparent translucent see-through glass"),
  e("resetAppearance", "appearance", undefined, "Reset appearance", "defaults restore"),
  e("notifications", "notifications", undefined, "Allow notifications", "alerts notify question approval permission task done blocked finished toast mac"),
  e("ntfyTopic", "notifications", "Push to your phone", "Topic", "ntfy push phone mobile remote"),
  e("ntfyServer", "notifications", "Push to your phone", "Server", "ntfy push phone self-hosted url"),
  e("ntfyDetails", "notifications", "Push to your phone", "Include the text", "ntfy push phone details body privacy terminal chat"),
  e("ntfyTest", "notifications", "Push to your phone", "Send a test", "ntfy push phone test"),
  e("triggers", "notifications", undefined, "Triggers", "regex regular expression pattern output match bell"),
  e("workspaceApart", "privacy", undefined, "What a workspace keeps apart", "isolation separate home $home shared paths config dotfiles login account claude codex docker"),
  e("crashReports", "privacy", "Crash reports", "Send crash reports", "sentry crash errors bug reports diagnostics telemetry analytics privacy"),
  e("recentlyDeleted", "privacy", "Deleted workspaces", "Recently deleted", "trash bin restore undo undelete deleted workspace recover"),
  e("liveSessions", "privacy", "Sessions", "Live sessions", "kill stop end all sessions terminals pty ssh"),
  e("version", "updates", undefined, "Version", "about current release"),
  e("betaUpdates", "updates", undefined, "Beta updates", "channel prerelease early", true),
  e("checkUpdates", "updates", undefined, "Check for updates", "upgrade install new version"),
  e("whatsNew", "updates", undefined, "What's new", "changelog release notes changes recent"),
  e("reportProblem", "updates", "Help", "Report a problem", "bug feedback idea support contact help issue"),
  e("leftBehind", "updates", "Help", "Left in workspace folders", "npmrc npm token registry aws kube netrc home dotfiles missing settings move"),
  e("signedIn", "account", undefined, "Signed in", "email user profile name"),
  e("workspaceSync", "account", undefined, "Workspace sync", "share shared sync other macs cloud follow removed this mac"),
  e("claudeAccounts", "account", undefined, "Claude accounts", "claude login sign in account switch email anthropic several multiple"),
  e("hostSync", "account", undefined, "Hosts sync to your other computers", "ssh hosts servers sync other macs cloud only on this mac"),
  e("signOut", "account", undefined, "Sign out", "log out logout"),
];

export interface SearchResult {
  entry: IndexEntry;
  score: number;
  labelIndices: number[];
}

/**
 * Entries matching `query` by label, group, section label or terms, best first (ties in index
 * order). Only entries in `shown` take part: rows another part of Caldrow has not added yet are
 * not found.
 */
export function searchSettings(query: string, shown: (id: string) => boolean, admin: boolean): SearchResult[] {
  const out: (SearchResult & { order: number })[] = [];
  SETTINGS_INDEX.forEach((entry, order) => {
    if (!shown(entry.id) || (entry.adminOnly && !admin)) return;
    const section = SECTIONS.find((s) => s.id === entry.section)!.label;
    const match = fuzzyMatch(query, entry.label, [entry.group, section, entry.terms]);
    if (match) out.push({ entry, score: match.score, labelIndices: match.positions, order });
  });
  return out.sort((a, b) => b.score - a.score || a.order - b.order).map(({ order: _order, ...r }) => r);
}
