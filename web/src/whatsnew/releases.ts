// The release history built into the page, newest first.

export type NoteKind = "new" | "improved" | "fixed";

export interface Release {
  version: string;
  date: string;
  title: string;
  notes: { kind: NoteKind; text: string }[];
}

const n = (kind: NoteKind, text: string) => ({ kind, text });

export const RELEASES: Release[] = [
  { version: "0.3.13", date: "2026-10-29", title: "Settings you can search", notes: [n("new", "Settings search: type a word and jump to the row, with the matching letters marked"), n("improved", "Notifications: titles only go to your phone unless you choose to push the details too"), n("fixed", "Update check no longer shows an error when the release feed is unreachable at start")] },
  { version: "0.3.12", date: "2026-10-28", title: "Files dropped with their paths", notes: [n("new", "Drop files: drop files on a terminal to type their paths"), n("fixed", "A terminal that closed during a resize no longer leaves an empty pane")] },
  { version: "0.3.11", date: "2026-10-27", title: "Calmer notifications", notes: [n("improved", "Bell: a terminal rings at most once every ten seconds"), n("fixed", "Secrets in a command are masked before a notification shows it")] },
  { version: "0.3.10", date: "2026-10-26", title: "Push to your phone", notes: [n("new", "ntfy push: the same notifications on your phone through the free ntfy app"), n("improved", "Send a test push from Settings")] },
  { version: "0.3.9", date: "2026-10-25", title: "Faster workspace switching", notes: [n("improved", "Workspace tabs switch without redrawing every terminal"), n("fixed", "The focused workspace is kept after a restart")] },
  { version: "0.3.8", date: "2026-10-24", title: "Recently deleted workspaces", notes: [n("new", "Restore: a deleted workspace waits 30 days in the trash"), n("fixed", "Undo after deleting a workspace brings back its sessions")] },
  { version: "0.3.7", date: "2026-10-23", title: "Review before you merge", notes: [n("new", "Review changes of a worktree branch before merging it"), n("improved", "Branch names are suggested from the task")] },
  { version: "0.3.6", date: "2026-10-22", title: "Task boards", notes: [n("new", "Task board: every workspace keeps its to-do list next to its terminals")] },
  { version: "0.3.5", date: "2026-10-21", title: "Search every chat", notes: [n("new", "Search: find a word in every chat of every workspace"), n("fixed", "Found chats open scrolled to the match")] },
  { version: "0.3.4", date: "2026-10-20", title: "Hosts in one place", notes: [n("new", "SSH hosts: save servers once and open a terminal on them from any workspace"), n("improved", "Saved passwords stay in the keyring")] },
  { version: "0.3.4-beta.1", date: "2026-10-19", title: "Hosts, early", notes: [n("new", "SSH hosts in a first form, for beta testers")] },
  { version: "0.3.3", date: "2026-10-18", title: "Port forwards", notes: [n("new", "Port forwarding: keep a remote port on this computer while a workspace runs")] },
  { version: "0.3.3-beta.1", date: "2026-10-17", title: "Port forwards, early", notes: [n("new", "Port forwards for beta testers")] },
  { version: "0.3.2", date: "2026-10-16", title: "A new look", notes: [n("improved", "Design: quieter colours, clearer dialogs and new terminal themes"), n("fixed", "Icons are sharp on high-density screens")] },
  { version: "0.3.1", date: "2026-10-15", title: "Snippets", notes: [n("new", "Snippets: save commands and run them in any terminal")] },
  { version: "0.3.1-beta.1", date: "2026-10-14", title: "Snippets, early", notes: [n("new", "Snippets for beta testers")] },
  { version: "0.3.0", date: "2026-10-13", title: "Claude as a chat", notes: [n("new", "Chat: type claude in a terminal and it opens as a chat"), n("new", "Workspaces: each has its own folder, history and Claude login"), n("improved", "Terminals start faster")] },
  { version: "0.3.0-beta.29", date: "2026-10-12", title: "Chat polish", notes: [n("improved", "Chat answers render code blocks with their language")] },
  { version: "0.3.0-beta.28", date: "2026-10-12", title: "Chat permissions", notes: [n("new", "Approve or deny a tool from the chat")] },
  { version: "0.3.0-beta.26", date: "2026-10-11", title: "Chat history", notes: [n("new", "Resume an earlier chat from its workspace")] },
  { version: "0.3.0-beta.25", date: "2026-10-11", title: "Chat images", notes: [n("new", "Paste an image into the chat")] },
  { version: "0.3.0-beta.24", date: "2026-10-10", title: "Terminal search", notes: [n("new", "Find text in a terminal's scrollback")] },
  { version: "0.3.0-beta.23", date: "2026-10-10", title: "Split terminals", notes: [n("new", "Split a workspace into rows or columns of terminals")] },
  { version: "0.3.0-beta.22", date: "2026-10-09", title: "Scrollback kept", notes: [n("improved", "A terminal's scrollback survives a restart")] },
  { version: "0.3.0-beta.21", date: "2026-10-09", title: "Workspace colours", notes: [n("new", "Pick a colour for each workspace")] },
  { version: "0.3.0-beta.20", date: "2026-10-09", title: "Sign-in", notes: [n("new", "Sign in with your e-mail")] },
  { version: "0.3.0-beta.19", date: "2026-10-08", title: "Crash reports", notes: [n("new", "Crash reports: opt in to send errors, never your terminals or files")] },
  { version: "0.3.0-beta.18", date: "2026-10-08", title: "Updates", notes: [n("new", "Update: Caldrow checks, downloads and installs new versions itself")] },
  { version: "0.3.0-beta.17", date: "2026-10-08", title: "Shortcuts", notes: [n("new", "Keyboard shortcuts for every view")] },
  { version: "0.3.0-beta.16", date: "2026-10-08", title: "Themes", notes: [n("new", "Terminal themes")] },
  { version: "0.3.0-beta.15", date: "2026-10-07", title: "Fonts", notes: [n("new", "Choose the terminal font and size")] },
  { version: "0.3.0-beta.14", date: "2026-10-07", title: "Home", notes: [n("new", "Home lists every workspace with its folder and branch")] },
  { version: "0.3.0-beta.13", date: "2026-10-07", title: "Worktrees", notes: [n("new", "Start a workspace in a new git worktree")] },
  { version: "0.3.0-beta.12", date: "2026-10-07", title: "Workspace settings", notes: [n("new", "Rename a workspace and change its folder")] },
  { version: "0.3.0-beta.11", date: "2026-10-07", title: "Sessions", notes: [n("fixed", "Closing the window stops every session cleanly")] },
  { version: "0.3.0-beta.10", date: "2026-10-07", title: "First beta", notes: [n("new", "Workspaces and terminals in one window")] },
  { version: "0.2.0", date: "2026-10-07", title: "Caldrow begins", notes: [n("new", "Terminals: run your agents side by side")] },
];
