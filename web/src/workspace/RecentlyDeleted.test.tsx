import { beforeEach, expect, it } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge } from "../test/fakeBridge";
import { resetWorkspaceStateForTests } from "../state/workspaceState";
import { RecentlyDeleted } from "./RecentlyDeleted";

const entry = (id: string) => ({ id, name: id, cwd: `/home/u/${id}`, agent: "shell", color: "#7c9cff", created_at: 1, deletedAt: Date.now(), expiresAt: Date.now() + 86_400_000 });

function trashBackEnd(ids: string[]) {
  let trash = ids.map(entry);
  let workspaces: ReturnType<typeof entry>[] = [];
  installFakeBridge({
    workspace_trash_list: () => trash,
    workspace_trash_purge: ({ id }) => {
      trash = id === null ? [] : trash.filter((e) => e.id !== id);
      return null;
    },
    workspace_restore: ({ id }) => {
      const back = trash.find((e) => e.id === id)!;
      trash = trash.filter((e) => e.id !== id);
      workspaces = [...workspaces, back];
      return { workspace: back };
    },
    workspace_list: () => workspaces,
    workspace_missing_folders: () => [],
    sync_now: () => null,
  });
}

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
});

const restoreButtons = () => screen.queryAllByTestId("trash-restore");

// A restored entry's row goes, and with it the focused button: the keys typed next must still
// reach the dialog.
it.each([
  { case: "the first of three: the next entry, now first", trash: ["a", "b", "c"], restore: 0, focused: "b" },
  { case: "the last of three: the one above", trash: ["a", "b", "c"], restore: 2, focused: "b" },
  { case: "the only one: the dialog", trash: ["a"], restore: 0, focused: null },
])("restoring $case takes the focus", async ({ trash, restore, focused }) => {
  trashBackEnd(trash);
  render(<RecentlyDeleted onClose={() => undefined} />);
  await waitFor(() => expect(restoreButtons()).toHaveLength(trash.length));
  const button = restoreButtons()[restore];
  button.focus();
  fireEvent.click(button);
  await waitFor(() => expect(restoreButtons()).toHaveLength(trash.length - 1));
  await waitFor(() => expect(document.activeElement).not.toBe(document.body));
  if (focused === null) expect(document.activeElement).toBe(screen.getByTestId("recently-deleted"));
  else expect(document.activeElement).toBe(restoreButtons()[trash.filter((id) => id !== trash[restore]).indexOf(focused)]);
});
