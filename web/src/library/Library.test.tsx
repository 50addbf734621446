import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { cleanup, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { installFakeBridge } from "../test/fakeBridge";
import { onPageEvent } from "../lib/events";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { Library } from "./Library";
import { resetPromptsForTests } from "./promptLibrary";
import { useSnippets } from "./snippetLibrary";

const chat = { id: "c1", workspaceId: "w", createdAt: 5, agentView: "chat" as const, cwd: "/p" };
const shell = { id: "t1", workspaceId: "w", createdAt: 1, cwd: "/p", name: "Build shell" };
let inserted: Record<string, unknown>[];
let stop: () => void;

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  resetPromptsForTests();
  installFakeBridge({
    snippet_list: () => [{ id: "s0", name: "Dev", command: "npm run dev" }],
    git_summary: () => null,
    pty_write: () => null,
  });
  useSnippets.setState({ snippets: [], use: {} });
  useWorkspaceState.setState({
    workspaces: [{ id: "w", name: "Demo", agent: "claude", color: "blue", cwd: "/p", created_at: 0 }],
    focusedWorkspaceId: "w",
    sessions: [shell, chat],
    focusedSessionId: "c1",
  });
  inserted = [];
  stop = onPageEvent("chat-insert", (d) => void inserted.push(d));
});
afterEach(() => {
  stop();
  cleanup();
});

/** The Library drawn, once its search took the keyboard as it does on opening. */
async function opened(tab: "prompts" | "snippets") {
  render(<Library initialTab={tab} />);
  const search = screen.getByLabelText("Search the library");
  await waitFor(() => expect(document.activeElement).toBe(search));
  return search;
}

describe("the Library's keys", () => {
  it.each([
    ["Enter inserts", "{Enter}", false],
    ["Ctrl+Enter sends", "{Control>}{Enter}{/Control}", true],
  ])("after a click on a prompt: %s", async (_what, keys, send) => {
    const user = userEvent.setup();
    await opened("prompts");
    await user.click(screen.getAllByTestId("library-row")[1]);
    await user.keyboard(keys);
    expect(inserted).toEqual([{ sessionId: "c1", text: expect.stringContaining("Write tests for the file"), send }]);
  });

  it('"/" takes the search from a clicked row, and from the view itself', async () => {
    const user = userEvent.setup();
    const search = await opened("prompts");
    for (const place of [screen.getAllByTestId("library-row")[0], screen.getByRole("heading")]) {
      await user.click(place);
      expect(document.activeElement).not.toBe(search);
      await user.keyboard("/");
      expect(document.activeElement).toBe(search);
      expect((search as HTMLInputElement).value).toBe("");
    }
  });

  it("Enter on one of its buttons presses that button, not Insert", async () => {
    const user = userEvent.setup();
    await opened("prompts");
    screen.getByRole("button", { name: /^Edit/ }).focus();
    await user.keyboard("{Enter}");
    expect(screen.getByTestId("library-edit-text")).toBeTruthy();
    expect(inserted).toEqual([]);
  });
});

describe("a snippet's button beside a chat", () => {
  it("names the workspace's terminal it runs in", async () => {
    render(<Library initialTab="snippets" />);
    await waitFor(() => expect(screen.getByTestId("library-go").textContent).toMatch(/^Run in Build shell/));
  });

  it("names a new terminal when the workspace has none", async () => {
    useWorkspaceState.setState({ sessions: [chat] });
    render(<Library initialTab="snippets" />);
    await waitFor(() => expect(screen.getByTestId("library-go").textContent).toMatch(/^Run in a new terminal/));
  });
});
