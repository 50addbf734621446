// What the task boards set up once for the whole page: reloading boards another machine changed,
// the task-sync status, board invitations, and runs and limit-reset starts left behind by the
// last page.
import { setTaskBoardAccess } from "../chat/mcp/tasks";
import { setBoardAgent } from "../tasks/agentSeam";
import { taskBoardAccess } from "../tasks/agentTools";
import { chatBoardAgent } from "../chat/chatBoardAgent";
import { restoreBoardRuns } from "../tasks/boardRuns";
import { loadBoard, useTasks } from "../tasks/tasksStore";
import { watchTaskSync } from "../tasks/taskSyncStore";
import { watchBoardInvites } from "../tasks/TeamBoards";
import { announceDroppedSchedules } from "../usage/limitSchedules";

export function startTasks(): () => void {
  setBoardAgent(chatBoardAgent());
  setTaskBoardAccess(taskBoardAccess);
  const offs = [
    watchTaskSync((root) => {
      if (useTasks.getState().boards[root]) void loadBoard(root);
    }),
    watchBoardInvites(),
  ];
  restoreBoardRuns();
  announceDroppedSchedules();
  return () => {
    offs.forEach((o) => o());
    setTaskBoardAccess(null);
    setBoardAgent(null);
  };
}
