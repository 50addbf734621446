import { beforeEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { useToasts } from "../../common/toasts";
import { ResumePicker } from "./ResumePicker";
import { summaryFromPrecompact } from "./sessions";

const now = Date.now();
const rows = [
  { sessionId: "s-cur", modifiedAt: now, firstPrompt: "current work", title: null },
  { sessionId: "s-open", modifiedAt: now - 120_000, firstPrompt: "open elsewhere", title: null },
  { sessionId: "s-a", modifiedAt: now - 3 * 3600_000, firstPrompt: "fix the parser", title: "Parser" },
  { sessionId: "s-b", modifiedAt: now - 86400_000 * 2, firstPrompt: "write docs", title: null },
  // A transcript whose modification time couldn't be read.
  { sessionId: "s-c", modifiedAt: 0, firstPrompt: "no time known", title: null },
];

function setup() {
  const fake = installFakeBridge({
    chat_sessions: () => rows,
    chat_delete: (a) => a.sessionIds,
    chat_restore: (a) => (a.sessionIds as string[]).length,
  });
  const onResume = vi.fn();
  const onClose = vi.fn();
  render(<ResumePicker workspaceId="w" cwd="/home/u/app" currentSessionId="s-cur" openElsewhere={new Set(["s-open"])} onResume={onResume} onClose={onClose} />);
  return { fake, onResume, onClose };
}

describe("resume picker", () => {
  beforeEach(() => useToasts.setState({ toasts: [] }));

  it("lists, marks and filters conversations and resumes with Enter", async () => {
    const { fake, onResume } = setup();
    expect(screen.getByText("Loading…")).toBeTruthy();
    await screen.findByText("Parser");
    expect(fake.callsOf("chat_sessions")).toEqual([{ workspaceId: "w", cwd: "/home/u/app" }]);
    expect(screen.getByText(/This conversation ·/)).toBeTruthy();
    expect(screen.getByText(/Open · 2m ago/)).toBeTruthy();
    // No date at all for a conversation without a modification time, not the start of 1970.
    const undated = screen.getByText("no time known").closest("[role=option]")!;
    expect(undated.querySelector(".chat-resume-meta")!.textContent).toBe("");
    expect(document.body.textContent).not.toMatch(/1970/);
    expect(screen.queryByLabelText("Delete “current work”")).toBeNull();
    expect(screen.queryByLabelText("Delete “open elsewhere”")).toBeNull();
    const input = screen.getByLabelText("Search conversations");
    fireEvent.change(input, { target: { value: "PARSER" } });
    expect(screen.getAllByRole("option")).toHaveLength(1);
    fireEvent.keyDown(input, { key: "Enter" });
    expect(onResume).toHaveBeenCalledWith("s-a");
    fireEvent.change(input, { target: { value: "nothing" } });
    expect(screen.getByText("No conversation matches.")).toBeTruthy();
  });

  it("wraps the highlight and deletes the picked rows with an undo", async () => {
    const { fake } = setup();
    await screen.findByText("Parser");
    const input = screen.getByLabelText("Search conversations");
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect(screen.getAllByRole("option")[4].className).toContain("is-sel");
    fireEvent.click(screen.getByText("Parser"), { ctrlKey: true });
    fireEvent.click(screen.getByText("write docs"), { ctrlKey: true });
    fireEvent.click(screen.getByText("current work"), { ctrlKey: true });
    expect(screen.getByText("2 selected")).toBeTruthy();
    fireEvent.keyDown(input, { key: "Backspace", ctrlKey: true });
    await waitFor(() => expect(screen.queryByText("Parser")).toBeNull());
    expect(fake.callsOf("chat_delete")).toEqual([{ workspaceId: "w", sessionIds: ["s-a", "s-b"] }]);
    const t = useToasts.getState().toasts.at(-1)!;
    expect(t.title).toBe("Deleted 2 conversations");
    expect(t.duration).toBe(6000);
    t.action!.run();
    await waitFor(() => expect(fake.callsOf("chat_sessions")).toHaveLength(2));
    expect(fake.callsOf("chat_restore")).toEqual([{ workspaceId: "w", sessionIds: ["s-a", "s-b"] }]);
  });

  it("reports a list it could not read", async () => {
    installFakeBridge({ chat_sessions: () => { throw "nope"; } });
    render(<ResumePicker workspaceId={null} cwd="/x" currentSessionId={null} openElsewhere={new Set()} onResume={() => {}} onClose={() => {}} />);
    await screen.findByText("Couldn't read Claude Code's saved conversations.");
  });
});

describe("compaction summary", () => {
  it.each([
    [{ summary: "<analysis>think</analysis><summary>  word  </summary>" }, "word"],
    [{ summary: "plain text " }, "plain text"],
    [{ summary: "<analysis>only</analysis>  " }, null],
    [null, null],
  ])("%j → %j", (answer, want) => expect(summaryFromPrecompact(answer)).toBe(want));
});
