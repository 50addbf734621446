import { beforeEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { installFakeBridge } from "../../test/fakeBridge";
import { useWorkspaceState } from "../../state/workspaceState";
import { useChatStore } from "../store";
import { INITIAL_CHAT, type ChatItem, type ChatModel } from "../model";
import { ChatView } from "./ChatView";
import { useTasks } from "../../tasks/tasksStore";
import type { Task } from "../../tasks/model";
import { usePrompts } from "../../library/promptLibrary";
import { FillDialog } from "../../library/FillDialog";
import { startTypeAhead } from "../../lib/typeAhead";
import { useReveal } from "./reveal";

// How often the composer and the task panel were drawn, to see what a streaming reply redraws.
const drawn = vi.hoisted(() => ({ composer: 0, tasks: 0 }));
vi.mock("./Composer", async (load) => {
  const real = await load<typeof import("./Composer")>();
  return { ...real, Composer: (p: Parameters<typeof real.Composer>[0]) => (drawn.composer++, real.Composer(p)) };
});
vi.mock("./BackgroundTasks", async (load) => {
  const real = await load<typeof import("./BackgroundTasks")>();
  return { ...real, BackgroundTasks: (p: Parameters<typeof real.BackgroundTasks>[0]) => (drawn.tasks++, real.BackgroundTasks(p)) };
});

function seed(items: ChatItem[], extra: Partial<ChatModel> = {}, chatAgent?: string) {
  useWorkspaceState.setState({ sessions: [{ id: "c1", workspaceId: "w", createdAt: 1, agentView: "chat", cwd: "/p", chatCwd: "/p", chatAgent }], workspaces: [] });
  useChatStore.setState({ chats: { c1: { ...INITIAL_CHAT, phase: "ready", cwd: "/p", items, ...extra } }, meta: {} });
}

// Notices are the cheapest blocks to draw, so the window's size is what the test measures.
const notices = (n: number): ChatItem[] => Array.from({ length: n }, (_, i) => ({ kind: "notice", id: `n${i}`, text: `line ${i}`, tone: "info" }));

describe("chat view", () => {
  beforeEach(() => {
    installFakeBridge({ git_changes: () => ({ isRepo: false, branch: null, files: [] }) });
  });

  it("shows the empty state with starters", () => {
    seed([]);
    render(<ChatView sessionId="c1" active focused />);
    expect(screen.getByText("What should Claude do?")).toBeTruthy();
    expect(screen.getByText("Explain this codebase")).toBeTruthy();
  });

  it("offers to work on the next task of the workspace's board", () => {
    seed([]);
    useWorkspaceState.setState({ workspaces: [{ id: "w", name: "W", cwd: "/p" } as never] });
    const task: Task = { id: "t7", num: 7, title: "Fix the login", body: "", kind: "bug", status: "todo", priority: "high", createdAt: "", updatedAt: "", createdBy: "you", events: [] };
    useTasks.setState({ boards: { "/p": { board: { version: 1, nextNum: 8, tasks: [task] }, loading: false, error: null } }, sharing: { "/p": {} as never } });
    const { container } = render(<ChatView sessionId="c1" active focused />);
    expect(screen.queryByText("Find bugs and log them")).toBeNull();
    act(() => void fireEvent.click(screen.getByText("Work on #7 Fix the login")));
    expect(container.querySelector("textarea")!.value).toBe("Work on task #7 from the task board — read it with get_task first.");
  });

  it("a saved prompt taken with / asks for its placeholders, as the Library says it does", async () => {
    seed([]);
    usePrompts.setState({ prompts: [{ id: "p1", title: "Explain fn", body: "Explain {{function}} in {{file:main.c}}", createdAt: 1, updatedAt: 1 }] });
    const { container } = render(
      <>
        <ChatView sessionId="c1" active focused />
        <FillDialog />
      </>,
    );
    const field = container.querySelector("textarea")!;
    fireEvent.change(field, { target: { value: "/expl" } });
    fireEvent.click(await screen.findByText("Explain fn"));
    const inputs = (await screen.findAllByTestId("prompt-fill-field")) as HTMLInputElement[];
    expect(inputs.map((i) => i.value)).toEqual(["", "main.c"]);
    fireEvent.change(inputs[0], { target: { value: "parse_args" } });
    fireEvent.keyDown(inputs[0], { key: "Enter" });
    fireEvent.keyDown(inputs[1], { key: "Enter" });
    await waitFor(() => expect(field.value).toBe("Explain parse_args in main.c"));
    expect(screen.queryByTestId("prompt-fill")).toBeNull();
  });

  it("keys typed while the page started wait in the focused chat's composer, and their Enter sends nothing", async () => {
    seed([]);
    startTypeAhead(() => true);
    for (const key of ["f", "i", "x", "Enter"]) document.body.dispatchEvent(new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true }));
    const { container } = render(<ChatView sessionId="c1" active focused />);
    const field = container.querySelector<HTMLTextAreaElement>(".chat-input")!;
    // Until the composer has been drawn, what is typed into it is held with the rest.
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(field.value).toBe("fix\n\n"));
    expect(document.activeElement).toBe(field);
    // An Enter typed before the composer was drawn, that the busy page reads only now, sends nothing.
    const early = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    Object.defineProperty(early, "timeStamp", { value: 0 });
    fireEvent(field, early);
    expect(field.value).toBe("fix\n\n");
    expect(useChatStore.getState().chats.c1.items.filter((i) => i.kind === "user")).toEqual([]);
    // One typed now sends.
    const now = new KeyboardEvent("keydown", { key: "Enter", bubbles: true, cancelable: true });
    Object.defineProperty(now, "timeStamp", { value: performance.now() });
    fireEvent(field, now);
    expect(field.value).toBe("");
  });

  it("shows the chosen model before the agent names its own", () => {
    seed([]);
    const { container, rerender } = render(<ChatView sessionId="c1" active focused />);
    expect(container.querySelector(".chat-model-chip")?.textContent).toBe("Model");
    act(() => useWorkspaceState.getState().patchSession("c1", { chatModel: "claude-opus-4-5" }));
    rerender(<ChatView sessionId="c1" active focused />);
    expect(container.querySelector(".chat-model-chip")?.textContent).toBe("Opus 4.5");
    // The agent's own word wins once its first turn started.
    act(() => useChatStore.setState((st) => ({ chats: { c1: { ...st.chats.c1, model: "claude-sonnet-4-5" } } })));
    expect(container.querySelector(".chat-model-chip")?.textContent).toBe("Sonnet 4.5");
  });

  it("draws the last 200 blocks and widens the window by 200", () => {
    seed(notices(450));
    const { container } = render(<ChatView sessionId="c1" active focused />);
    expect(container.querySelectorAll(".chat-notice")).toHaveLength(200);
    fireEvent.click(screen.getByText("Show 200 earlier"));
    expect(container.querySelectorAll(".chat-notice")).toHaveLength(400);
    expect(screen.getByText("Show 50 earlier")).toBeTruthy();
  });

  it("shows a pending permission ask as a card and the status line while working", () => {
    seed([{ kind: "user", id: "u1", text: "go", images: 0 }], {
      phase: "working",
      turn: { startedAt: Date.now() - 3000, tokens: 1200, msgTokens: 0, thinking: false, from: 0 },
      asks: [{ subtype: "can_use_tool", requestId: "r1", tool_name: "Bash", input: { command: "ls" } }],
    });
    const { container, rerender } = render(<ChatView sessionId="c1" active focused />);
    expect(screen.getByText("Run this command?")).toBeTruthy();
    expect(container.querySelector(".chat-working")).toBeNull();
    useChatStore.setState((s) => ({ chats: { c1: { ...s.chats.c1, asks: [] } } }));
    rerender(<ChatView sessionId="c1" active focused />);
    expect(container.querySelector(".chat-working")?.textContent).toMatch(/Working 3s · 1\.2k tokens/);
  });

  it.each([
    ["claude", "Claude", true],
    ["codex", "Codex", false],
    ["gemini", "Gemini CLI", false],
  ])("a %s chat speaks of its agent and offers the permission modes; only Claude Code has the usage gauge", (agent, label, claudeOnly) => {
    seed([], {}, agent);
    const { container } = render(<ChatView sessionId="c1" active focused />);
    expect(screen.getByText(`What should ${label} do?`)).toBeTruthy();
    expect(screen.getByRole("textbox", { name: `Message ${label}` }).getAttribute("placeholder")).toBe(`Message ${label} — / for prompts, @ for files`);
    expect(screen.getByRole("button", { name: `Exit ${label}` })).toBeTruthy();
    expect(container.querySelector(".chat-mode-chip")?.textContent).toBe("Ask");
    expect(!!container.querySelector(".chat-gauge")).toBe(claudeOnly);
  });

  it("draws only the reply while it streams, and the composer again when the phase changes", () => {
    seed([{ kind: "user", id: "u1", text: "go", images: 0 }, { kind: "text", id: "t1", text: "Hello", streaming: true }], { phase: "working" });
    const { container } = render(<ChatView sessionId="c1" active focused />);
    drawn.composer = drawn.tasks = 0;
    const grow = (extra: Partial<ChatModel>) =>
      act(() => useChatStore.setState((s) => {
        const c = s.chats.c1;
        const reply = c.items[1] as Extract<ChatItem, { kind: "text" }>;
        return { chats: { c1: { ...c, items: [c.items[0], { ...reply, text: reply.text + " world" }], ...extra } } };
      }));
    grow({});
    grow({});
    expect(container.querySelector(".chat-say")?.textContent).toContain("Hello world world");
    expect(drawn).toEqual({ composer: 0, tasks: 0 });
    grow({ phase: "ready" });
    expect(drawn.composer).toBeGreaterThan(0);
    expect(drawn.tasks).toBeGreaterThan(0);
  });

  it("follows a streaming reply once the browser has laid it out, and a new block at once", () => {
    const observers: Array<() => void> = [];
    vi.stubGlobal("ResizeObserver", class {
      constructor(private readonly cb: () => void) {}
      observe() {
        observers.push(this.cb);
      }
      disconnect() {}
    });
    vi.stubGlobal("CSS", { escape: (s: string) => s });
    const scrollTo = vi.fn();
    HTMLElement.prototype.scrollTo = scrollTo;
    document.documentElement.dataset.ui = "quiet";
    Element.prototype.animate = vi.fn();
    const measured = vi.spyOn(HTMLElement.prototype, "getBoundingClientRect");
    try {
      seed([{ kind: "user", id: "u1", text: "go", images: 0 }, { kind: "text", id: "t1", text: "Hello", streaming: true }], { phase: "working" });
      render(<ChatView sessionId="c1" active focused />);
      const update = (items: (c: ChatModel) => ChatItem[]) => act(() => useChatStore.setState((s) => ({ chats: { c1: { ...s.chats.c1, items: items(s.chats.c1) } } })));
      const word = () => update((c) => [c.items[0], { ...(c.items[1] as Extract<ChatItem, { kind: "text" }>), text: (c.items[1] as Extract<ChatItem, { kind: "text" }>).text + " world" }]);
      scrollTo.mockClear();
      measured.mockClear();
      word();
      word();
      // A streamed word neither scrolls nor measures from the render: that would lay the page out
      // once per word.
      expect(scrollTo).not.toHaveBeenCalled();
      expect(measured).not.toHaveBeenCalled();
      // The column grew: the observer brings the end back into view.
      act(() => observers.forEach((cb) => cb()));
      expect(scrollTo).toHaveBeenCalled();
      scrollTo.mockClear();
      // A new block is scrolled to before its entrance is looked at.
      update((c) => [...c.items, { kind: "notice", id: "n1", text: "done", tone: "info" }]);
      expect(scrollTo).toHaveBeenCalled();
      expect(measured).toHaveBeenCalled();
    } finally {
      measured.mockRestore();
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollTo;
      delete (Element.prototype as Partial<Element>).animate;
      delete document.documentElement.dataset.ui;
      vi.unstubAllGlobals();
    }
  });

  it("draws the replies of a long history as plain text first, except at the end, then as Markdown", async () => {
    const replies: ChatItem[] = Array.from({ length: 40 }, (_, i) => ({ kind: "text", id: `t${i}`, text: `Reply **${i}**`, streaming: false }));
    seed(replies);
    const { container } = render(<ChatView sessionId="c1" active focused />);
    const says = () => [...container.querySelectorAll(".chat-say")];
    expect(says()[0].querySelector(".md-plain")?.textContent).toBe("Reply **0**");
    expect(says()[39].querySelector("strong")?.textContent).toBe("39");
    await waitFor(() => expect(container.querySelector(".md-plain")).toBeNull());
    expect(says().map((s) => s.querySelector("strong")?.textContent)).toEqual(replies.map((_, i) => String(i)));
  });

  it("marks a passage revealed from a search for a moment, and then no longer", () => {
    vi.useFakeTimers();
    // jsdom has no CSS.escape; the view scrolls to the block by its key.
    vi.stubGlobal("CSS", { escape: (s: string) => s });
    try {
      seed(notices(10));
      useReveal.getState().request("c1", { role: "assistant", uuid: null, words: ["line 5"], at: Date.now() });
      const { container } = render(<ChatView sessionId="c1" active focused />);
      const found = () => [...container.querySelectorAll(".chat-found")].map((e) => e.textContent);
      expect(found()).toEqual([expect.stringContaining("line 5")]);
      act(() => void vi.advanceTimersByTime(2_300));
      expect(found()).toHaveLength(1);
      act(() => void vi.advanceTimersByTime(200));
      expect(found()).toEqual([]);
    } finally {
      vi.useRealTimers();
      vi.unstubAllGlobals();
    }
  });
});
