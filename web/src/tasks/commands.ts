// The back end's task board, task-sync and team board commands, as the page calls them.
import { invoke } from "../ipc/bridge";

export interface BoardSharing {
  shared: boolean;
  repo: boolean;
  tracked: boolean;
  me: string;
  removedFromGit: number;
}

export interface TeamEntry {
  id: string;
  name: string;
  role: string;
  ownerName: string;
  ownerEmail: string;
  people: number;
}

export interface TaskSyncStatus {
  support: "unknown" | "supported" | "unsupported";
  off: string[];
  teams?: TeamEntry[];
  lastRunStarted: number | null;
  lastRunOk: boolean;
  needsFolder?: string[];
}

export interface Person {
  id: number;
  name: string;
  email: string;
  role: string;
  you: boolean;
}

export interface Invite {
  id: string;
  email: string;
  expiresAt: string | null;
}

export interface TeamBoardRecord {
  id: string;
  name: string;
  role: string;
  owner: Person | null;
  members: Person[];
  invites: Invite[];
}

export interface MyInvite {
  id: string;
  boardId: string;
  boardName: string;
  invitedByName: string | null;
  invitedByEmail: string | null;
  people: number;
  expiresAt: string | null;
}

export const taskCommands = {
  tasksRead: (root: string) => invoke<string | null>("tasks_read", { root }),
  tasksWrite: (root: string, json: string, removed: string[], syncRev: number | null) => invoke<null>("tasks_write", { root, json, removed, syncRev }),
  tasksSharing: (root: string) => invoke<BoardSharing>("tasks_sharing", { root }),
  tasksSetShared: (root: string, shared: boolean) => invoke<BoardSharing>("tasks_set_shared", { root, shared }),
  taskSyncStatus: () => invoke<TaskSyncStatus>("task_sync_status"),
  taskSyncSetBoard: (workspaceId: string, sync: boolean) => invoke<TaskSyncStatus>("task_sync_set_board", { workspaceId, sync }),
  boardsShare: (workspaceId: string, name: string) => invoke<TeamBoardRecord>("boards_share", { workspaceId, name }),
  boardsGet: (boardId: string) => invoke<TeamBoardRecord>("boards_get", { boardId }),
  boardsInvite: (boardId: string, email: string) => invoke<Invite>("boards_invite", { boardId, email }),
  boardsRevokeInvite: (boardId: string, inviteId: string) => invoke<null>("boards_revoke_invite", { boardId, inviteId }),
  boardsRemoveMember: (boardId: string, memberId: number) => invoke<null>("boards_remove_member", { boardId, memberId }),
  boardsLeave: (boardId: string, me: number) => invoke<null>("boards_leave", { boardId, me }),
  boardsStopSharing: (boardId: string) => invoke<null>("boards_stop_sharing", { boardId }),
  boardsInvites: () => invoke<MyInvite[] | null>("boards_invites"),
  boardsAccept: (inviteId: string, workspaceId: string) => invoke<TeamBoardRecord>("boards_accept", { inviteId, workspaceId }),
  boardsDecline: (inviteId: string) => invoke<null>("boards_decline", { inviteId }),
  boardsAttach: (workspaceId: string, boardId: string | null) => invoke<null>("boards_attach", { workspaceId, boardId }),
};
