// Typed wrappers of the back-end commands the page invokes; views call these, never the bridge global.
import { invoke } from "./bridge";

/** A session taken over rather than started: the launch token its shell has, and `resumed` when it
 *  ran on while the page's web process was replaced (its program runs; nothing is starting). */
export interface PtyCreated {
  launchToken: string | null;
  resumed?: true;
}

export interface WorktreeInfo {
  repo?: string;
  path: string;
  branch: string;
  base?: string;
}

export interface WorkspaceView {
  id: string;
  name: string;
  agent: string;
  color: string;
  cwd?: string | null;
  created_at: number;
  position?: number;
  group?: string | null;
  autoStartCommand?: string | null;
  layout?: string;
  mainFraction?: number;
  trackFractions?: number[];
  worktree?: WorktreeInfo | null;
  syncShared?: boolean;
  archived?: boolean;
  worktreeCopy?: string[];
  worktreeSetup?: string;
}

export interface LoadIssue {
  path?: string;
  backup?: string | null;
  recovered?: number;
  [key: string]: unknown;
}

export interface GitSummary {
  isRepo: boolean;
  branch: string | null;
  ahead?: number;
  behind?: number;
  changed: number;
}

/** One entry of a remote folder as `sftp_list` answers it. */
export interface RemoteEntry {
  name: string;
  isDir: boolean;
  size: number;
  modified: number | null;
  kind: "dir" | "file" | "symlink" | "other" | string;
  linkDir: boolean;
}

/** The working tree's changes as `git_changes` answers them. */
export interface GitChanges {
  isRepo: boolean;
  branch: string | null;
  root: string | null;
  files: { status: string; path: string }[];
  filesTruncated: boolean;
  diff: string;
  diffTruncated: boolean;
  stagedDiff: string | null;
  unstagedDiff: string | null;
  sidesTruncated: boolean;
}

export type HunkCommand =
  | "git_stage_hunk"
  | "git_unstage_hunk"
  | "git_revert_hunk"
  | "git_stage_lines"
  | "git_unstage_lines"
  | "git_revert_lines";

export interface SessionWorktree {
  id: string;
  workspaceId: string;
  repo: string;
  path: string;
  branch: string;
  base: string;
  title?: string;
  createdAt: number;
}

export interface WorktreeReview {
  id: string;
  exists: boolean;
  dirty: number;
  dirtySample: string[];
  ahead: number | null;
  behind: number | null;
  baseExists: boolean;
  files: number;
  insertions: number;
  deletions: number;
  lastCommitAt: number | null;
  error: string | null;
}

export type WorkspacePatch = Partial<Omit<WorkspaceView, "id" | "created_at">>;

export interface HostSyncStatus {
  enabled: boolean;
  synced: number;
  local: number;
}

export const commands = {
  workspaceList: () => invoke<WorkspaceView[]>("workspace_list"),
  workspaceLoadIssue: () => invoke<LoadIssue | null>("workspace_load_issue"),
  hostLoadIssue: () => invoke<LoadIssue | null>("host_load_issue"),
  workspaceMissingFolders: () => invoke<string[]>("workspace_missing_folders"),
  workspaceCreate: (a: { name: string; agent: string; color: string; cwd: string | null; worktree: { repo: string; branch: string } | null }) =>
    invoke<WorkspaceView>("workspace_create", a),
  workspaceUpdate: (id: string, patch: WorkspacePatch) => invoke<WorkspaceView>("workspace_update", { id, patch }),
  workspaceRename: (id: string, name: string) => invoke<WorkspaceView>("workspace_rename", { id, name }),
  workspaceReorder: (ids: string[]) => invoke<WorkspaceView[]>("workspace_reorder", { ids }),
  workspaceDuplicate: (id: string) => invoke<WorkspaceView>("workspace_duplicate", { id }),
  workspaceDelete: (id: string, discardWorktreeChanges: boolean, everywhere: boolean) =>
    invoke<Record<string, unknown> | null>("workspace_delete", { id, discardWorktreeChanges, everywhere }),
  workspaceSetShared: (id: string, shared: boolean) => invoke<WorkspaceView>("workspace_set_shared", { id, shared }),
  workspaceSetFolder: (id: string, path: string) => invoke<WorkspaceView>("workspace_set_folder", { id, path }),
  workspaceRestore: (id: string) => invoke<{ workspace: WorkspaceView; [k: string]: unknown }>("workspace_restore", { id }),

  fsResolveDir: (path: string) => invoke<string>("fs_resolve_dir", { path }),
  fsListDirs: (path: string) => invoke<string[]>("fs_list_dirs", { path }),
  fsMakeDir: (parent: string, name: string) => invoke<string>("fs_make_dir", { parent, name }),
  fsOpen: (path: string) => invoke<null>("fs_open", { path }),
  fsListMarkdown: (cwd: string) => invoke<MarkdownFile[]>("fs_list_markdown", { cwd }),
  fsReadText: (path: string, root: string) => invoke<string>("fs_read_text", { path, root }),
  fsReadTaskOutput: (path: string) => invoke<string>("fs_read_task_output", { path }),

  workspaceGetEnvVars: (id: string) => invoke<Record<string, string>>("workspace_get_env_vars", { id }),
  workspaceWorktreeStatus: (id: string) => invoke<WorktreeStatus | null>("workspace_worktree_status", { id }),
  workspaceTrashList: () => invoke<TrashEntry[]>("workspace_trash_list"),
  workspaceTrashPurge: (id: string | null) => invoke<unknown>("workspace_trash_purge", { id }),
  workspaceRemovedHere: () => invoke<{ id: string; name: string }[]>("workspace_removed_here"),
  workspaceFollowAgain: (id: string) => invoke<unknown>("workspace_follow_again", { id }),
  workspaceForgetDeleted: (id: string) => invoke<boolean>("workspace_forget_deleted", { id }),
  workspaceKeepDeleted: (id: string) => invoke<unknown>("workspace_keep_deleted", { id }),
  sessionWorktreeStatus: (workspaceId: string) => invoke<{ exists: boolean; changes: number; branch: string }[]>("session_worktree_status", { workspaceId }),
  leftBehindScan: () => invoke<LeftBehindGroup[]>("left_behind_scan"),
  leftBehindMove: (workspaceId: string, path: string) => invoke<{ moved?: number; differs?: string[] }>("left_behind_move", { workspaceId, path }),
  leftBehindPutAside: (workspaceId: string, path: string) => invoke<unknown>("left_behind_put_aside", { workspaceId, path }),
  mcpServersRead: (workspaceId: string) => invoke<Record<string, unknown>>("mcp_servers_read", { workspaceId }),
  mcpServersWrite: (workspaceId: string, servers: Record<string, unknown>) => invoke<null>("mcp_servers_write", { workspaceId, servers }),

  snippetList: () => invoke<Snippet[]>("snippet_list"),
  snippetLoadIssue: () => invoke<LoadIssue | null>("snippet_load_issue"),
  snippetCreate: (input: { name: string; command: string; description?: string | null; tags?: string[] }) => invoke<Snippet>("snippet_create", { input }),
  snippetUpdate: (id: string, patch: Partial<Omit<Snippet, "id" | "createdAt">>) => invoke<Snippet>("snippet_update", { id, patch }),
  snippetDelete: (id: string) => invoke<null>("snippet_delete", { id }),

  gitClone: (url: string, parent: string) => invoke<string>("git_clone", { url, parent }),
  gitSummary: (cwd: string) => invoke<GitSummary>("git_summary", { cwd }),
  /** The review wants the staged and unstaged sides; a view that shows only counts doesn't. */
  gitChanges: (cwd: string, sides = true) => invoke<GitChanges>("git_changes", sides ? { cwd, sides } : { cwd }),
  gitStage: (cwd: string, paths: string[]) => invoke<null>("git_stage", { cwd, paths }),
  gitUnstage: (cwd: string, paths: string[]) => invoke<null>("git_unstage", { cwd, paths }),
  gitRevertFile: (cwd: string, path: string) => invoke<null>("git_revert_file", { cwd, path }),
  gitCommit: (cwd: string, message: string, opts: { paths?: string[]; staged?: boolean }) =>
    invoke<{ sha: string; summary: string }>("git_commit", { cwd, message, ...opts }),
  /** The hunk and line commands: git_stage_hunk, git_revert_lines and the rest. */
  gitHunk: (command: HunkCommand, args: { cwd: string; path: string; hunk: string; lines?: number[]; undo?: boolean; staged?: boolean }) =>
    invoke<null>(command, args),

  projectRunCommand: (path: string) => invoke<{ command: string } | null>("project_run_command", { path }),
  sessionWorktreeList: () => invoke<SessionWorktree[]>("session_worktree_list"),
  sessionWorktreeReview: (ids: string[]) => invoke<WorktreeReview[]>("session_worktree_review", { ids }),
  sessionWorktreeMerge: (id: string) =>
    invoke<{ base: string; branch: string; into: string | null; commits: number }>("session_worktree_merge", { id }),
  sessionWorktreeRemove: (id: string, deleteBranch: boolean, discard: boolean) =>
    invoke<null>("session_worktree_remove", { id, deleteBranch, discard }),

  ptyCreate: (a: {
    id: string;
    cols: number;
    rows: number;
    workspaceId: string | null;
    cwd: string | null;
    argv: string[] | null;
    launchToken: string | null;
  }) => invoke<PtyCreated | null>("pty_create", a),
  ptyWrite: (id: string, data: string) => invoke<null>("pty_write", { id, data }),
  startTerminalSet: (t: { id: string; workspaceId: string; cwd: string | null; cols: number; rows: number; launchToken: boolean; viewWidth: number; viewHeight: number }) =>
    invoke<null>("start_terminal_set", t),
  startTerminalClear: (id: string) => invoke<null>("start_terminal_clear", { id }),
  shellHistory: () => invoke<{ command: string; workspaceId: string; ts: number }[]>("shell_history"),
  ptyWriteBytes: (id: string, data: number[]) => invoke<null>("pty_write_bytes", { id, data }),
  // At once, even from the middle of the emulator's parse slice: the back end may be holding the
  // terminal's output until this credit arrives.
  ptyAck: (id: string, bytes: number) => invoke<null>("pty_ack", { id, bytes }, { immediate: true }),
  ptyResize: (id: string, cols: number, rows: number) => invoke<null>("pty_resize", { id, cols, rows }),
  /** Whether a view shows the terminal on screen: the output of one out of sight may wait a moment
   *  for the page's other deliveries. */
  ptyOnScreen: (id: string, shown: boolean) => invoke<null>("pty_on_screen", { id, shown }),
  ptyKill: (id: string) => invoke<null>("pty_kill", { id }),
  // Ends the session but keeps its scrollback, for a view that replayed it and starts the next.
  ptyKillKeepingScrollback: (id: string) => invoke<null>("pty_kill", { id, keepScrollback: true }),
  ptyForeground: (id: string) => invoke<unknown>("pty_foreground", { id }),
  ptyCwd: (id: string) => invoke<string | null>("pty_cwd", { id }),
  ptyLoadScrollback: (id: string) => invoke<number[]>("pty_load_scrollback", { id }),
  ptySaveScrollback: (id: string) => invoke<null>("pty_save_scrollback", { id }),
  /** `kept`: bytes that draw what the clear left on screen, saved in place of the scrollback. */
  ptyClearScrollback: (id: string, kept: string) => invoke<null>("pty_clear_scrollback", { id, kept }),
  scrollbackPrune: (alive: string[]) => invoke<null>("scrollback_prune", { alive }),

  syncNow: () => invoke<unknown>("sync_now"),
  syncLiveStatus: () => invoke<boolean>("sync_live_status"),
  syncStreamNetwork: (online: boolean) => invoke<null>("sync_stream_network", { online }),
  syncHoldStatus: () => invoke<{ held: boolean }>("sync_hold_status"),
  syncHoldResolve: (share: boolean) => invoke<{ held: boolean }>("sync_hold_resolve", { share }),
  hostSyncStatus: () => invoke<HostSyncStatus>("host_sync_status"),
  hostSyncSet: (enabled: boolean) => invoke<HostSyncStatus>("host_sync_set", { enabled }),
  authSession: () => invoke<AuthSessionView | null>("auth_session"),
  authLogout: () => invoke<null>("auth_logout"),
  authLogin: (email: string, password: string) => invoke<AuthSessionView>("auth_login", { email, password }),
  authRequestMagic: (email: string) => invoke<null>("auth_request_magic", { email }),
  authVerifyMagic: (email: string, code: string) => invoke<AuthSessionView>("auth_verify_magic", { email, code }),
  authRequestPasswordReset: (email: string) => invoke<null>("auth_request_password_reset", { email }),
  authSetName: (firstName: string, lastName: string, heardFrom?: string) =>
    invoke<AuthSessionView>("auth_set_name", heardFrom ? { firstName, lastName, heardFrom } : { firstName, lastName }),
  feedbackSend: (kind: "bug" | "idea" | "other", message: string, diagnostics: boolean) =>
    invoke<null>("feedback_send", { kind, message, diagnostics, screen: null }),
  crashReportsGet: () => invoke<CrashReportsStatus>("crash_reports_get"),
  crashReportsSet: (on: boolean) => invoke<CrashReportsStatus>("crash_reports_set", { on }),
  pageStorageStatus: (bytes: number) => invoke<PageStorageStatus>("page_storage_status", { bytes }),
  updateCheck: (channel: "stable" | "beta") => invoke<UpdateInfo | null>("update_check", { channel }),
  updateInstall: () => invoke<null>("update_install"),
  updateFeedStatus: () => invoke<{ configured: boolean }>("update_feed_status"),
  ntfyPublish: (a: { server: string; topic: string; title: string; message: string; priority?: number; tags?: string[] }) =>
    invoke<null>("ntfy_publish", a),
  appVersion: () => invoke<string>("plugin:app|version"),
  restartApp: () => invoke<null>("plugin:process|restart"),
  quitApp: () => invoke<null>("plugin:process|exit"),
  openUrl: (url: string) => invoke<null>("plugin:opener|open_url", { url }),
};

/** The disk under the page's storage: room for the bytes asked about; whether earlier stores are in the data folder. */
export interface PageStorageStatus {
  room: boolean;
  dataFolderUsed: boolean;
}

export interface CrashReportsStatus {
  on: boolean;
  available: boolean;
  active: boolean;
}

export interface UpdateInfo {
  version: string;
  currentVersion: string;
  notes: string | null;
  beta: boolean;
}

export interface UpdateProgress {
  downloaded: number;
  total: number | null;
}

export interface MarkdownFile {
  path: string;
  name: string;
  dir: string;
  size: number;
  modified: number;
}

export interface WorktreeStatus {
  path: string;
  branch: string;
  exists: boolean;
  changes: number;
  sample: string[];
  ignored?: number;
  ignoredSample?: string[];
}

export interface TrashEntry {
  id: string;
  name: string;
  group?: string | null;
  cwd?: string | null;
  deletedAt: number;
  expiresAt: number;
  removedHere?: boolean;
  worktreeBranch?: string | null;
}

export interface LeftBehindItem {
  path: string;
  dir: boolean;
  bytes: number;
  notable: boolean;
  canMove: boolean;
  missingAtHome: boolean;
  adds: number;
  differs: string[];
  brings: string[];
  bringsTotal: number;
}

export interface LeftBehindGroup {
  workspaceId: string;
  name: string | null;
  folder: string;
  items: LeftBehindItem[];
}

export interface Snippet {
  id: string;
  name: string;
  command: string;
  description?: string | null;
  tags?: string[];
  folder?: string | null;
  favorite?: boolean;
  createdAt?: number;
}

export interface AuthSessionView {
  user?: { name?: string | null; email?: string; admin?: boolean; method?: string } | null;
  name?: string | null;
  email?: string;
  askName?: boolean;
  [key: string]: unknown;
}

/** Runs a command whose failure the caller does not act on. */
export function ignoreFailure(p: Promise<unknown>): void {
  p.catch(() => undefined);
}
