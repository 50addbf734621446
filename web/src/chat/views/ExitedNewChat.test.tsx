import { describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/react";
import { ExitedNewChat } from "./ExitedNewChat";
import * as ops from "./ops";

vi.mock("./ops", () => ({ newChatInFolder: vi.fn(async () => undefined) }));

describe("an exited chat's new chat in the terminal's folder", () => {
  it.each([
    ["the chat's folder is gone and the terminal is elsewhere", "missing-folder", "/src/old", "/src/new", true],
    ["the chat ended for another reason", "no-claude", "/src/old", "/src/new", false],
    ["the chat ended on its own", null, "/src/old", "/src/new", false],
    ["the terminal is in the same folder", "missing-folder", "/src/old/", "/src/old", false],
    ["the same folder behind /private", "missing-folder", "/private/tmp/x", "/tmp/x", false],
    ["no terminal folder", "missing-folder", "/src/old", null, false],
  ])("%s", (_, kind, folder, terminal, shown) => {
    render(<ExitedNewChat sessionId="s1" errorKind={kind} folder={folder} terminalFolder={terminal} />);
    const button = screen.queryByText("Start a new chat in the terminal's folder");
    expect(!!button).toBe(shown);
    if (!button) return;
    fireEvent.click(button);
    expect(ops.newChatInFolder).toHaveBeenCalledWith("s1", "/src/new");
  });
});
