import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { Terminal } from "@xterm/xterm";
import type { SearchAddon } from "@xterm/addon-search";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { registerTerminal, unregisterTerminal } from "../state/terminalRegistry";
import { useTerminalPresence } from "../state/terminalStores";
import { useToasts } from "../common/toasts";
import { resetWorkspaceStateForTests, useWorkspaceState } from "../state/workspaceState";
import { fillPlaceholders, placeholdersOf, slashName, textParts } from "./placeholders";
import { PROMPTS_KEY, resetPromptsForTests, usePrompts } from "./promptLibrary";
import { useSnippets } from "./snippetLibrary";
import { deliverText } from "./delivery";
import { LINES_NEED_PASTE } from "../lib/shellText";

let bridge: FakeBridge;
let nextId = 0;

beforeEach(() => {
  localStorage.clear();
  resetWorkspaceStateForTests();
  resetPromptsForTests();
  useToasts.getState().clear();
  bridge = installFakeBridge({
    snippet_list: () => [{ id: "s0", name: "Dev", command: "npm run dev" }],
    snippet_create: (a) => ({ id: `n${++nextId}`, ...(a.input as object) }),
    pty_write: () => null,
  });
  useSnippets.setState({ snippets: [], use: {} });
});

describe("placeholders", () => {
  it("lists names in order, later defaults filling earlier bare ones", () => {
    expect(placeholdersOf("{{ a }} {{b:x}} {{a:1}} {{b:y}} {{bad name}}")).toEqual([{ name: "a", def: "1" }, { name: "b", def: "x" }]);
  });
  it("fills with values, else trimmed defaults, else leaves the placeholder", () => {
    expect(fillPlaceholders("npm run {{script:dev}} -- --port {{port}}", {})).toBe("npm run dev -- --port {{port}}");
    expect(fillPlaceholders("kill -9 {{pid}}", { pid: "42" })).toBe("kill -9 42");
    expect(fillPlaceholders("{{x: spaced }}", {})).toBe("spaced");
  });
  it("cuts a text at its placeholders, each known by its name and default", () => {
    expect(textParts("kill -9 {{pid}} on {{ host:localhost }}; again {{pid}}", { pid: "42" })).toEqual([
      { text: "kill -9 " },
      { hole: { name: "pid", def: "" }, value: "42" },
      { text: " on " },
      { hole: { name: "host", def: "localhost " }, value: "" },
      { text: "; again " },
      { hole: { name: "pid", def: "" }, value: "42" },
    ]);
    expect(textParts("no holes")).toEqual([{ text: "no holes" }]);
  });

  it("makes slash names", () => {
    expect(slashName("Écrire des tests!")).toBe("/ecrire-des-tests");
    expect(slashName("!!!")).toBe("/prompt");
  });
});

describe("prompt library", () => {
  it("starts with the four built-ins and keeps a deletion", () => {
    expect(usePrompts.getState().prompts.map((p) => p.id)).toEqual(["seed-review", "seed-tests", "seed-explain", "seed-fix"]);
    usePrompts.getState().remove("seed-fix");
    resetPromptsForTests();
    expect(usePrompts.getState().prompts).toHaveLength(3);
    expect(JSON.parse(localStorage.getItem(PROMPTS_KEY)!)).toHaveLength(3);
  });
  it("creates, duplicates after the original and imports without repeats", () => {
    const p = usePrompts.getState().create({ title: "  ", body: "hi", glyph: " " });
    expect(p).toMatchObject({ title: "Untitled prompt" });
    expect(p.glyph).toBeUndefined();
    usePrompts.getState().duplicate("seed-review");
    expect(usePrompts.getState().prompts.map((x) => x.title).slice(0, 3)).toEqual(["Untitled prompt", "Review staged diff", "Review staged diff copy"]);
    const out = usePrompts.getState().importJson(JSON.stringify({ prompts: [{ title: "Untitled prompt ", body: "hi" }, { title: "New", body: "b" }, { title: "x", body: " " }] }));
    expect(out).toEqual({ added: 1, skipped: 2 });
    expect(() => usePrompts.getState().importJson("[{}]")).toThrow("Each prompt needs a title and a body.");
    expect(() => usePrompts.getState().importJson("{}")).toThrow("No prompts in that JSON.");
    expect(() => usePrompts.getState().importJson("not json")).toThrow(SyntaxError);
  });
  it.each([
    ["an agent running in the terminal gets it sent", () => ({ pid: 7, name: "claude" }), true, "\r"],
    ["a shell at its prompt gets it typed without its Enter", () => null, true, ""],
    ["a failed check counts as a shell prompt", () => Promise.reject("unknown pty session: t1"), true, ""],
    ["inserting never sends", () => ({ pid: 7, name: "claude" }), false, ""],
  ])("types a short prompt into the focused terminal: %s", async (_what, foreground, send, enter) => {
    bridge.handlers.pty_foreground = foreground;
    useWorkspaceState.setState({ sessions: [{ id: "t1", workspaceId: "w", createdAt: 1 }], focusedSessionId: "t1" });
    const p = usePrompts.getState().prompts[0];
    usePrompts.getState().insertIntoActiveSession(p, send);
    await vi.waitFor(() => expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: `${p.body}${enter}` }]));
    expect(usePrompts.getState().prompts[0].uses).toBe(1);
  });
});

describe("snippet library", () => {
  it("imports an array, skipping one already there", async () => {
    await useSnippets.getState().refresh();
    const out = await useSnippets.getState().importJson(JSON.stringify([{ name: "Dev", command: "npm run dev" }, { name: "Test", command: "npm test", tags: ["a", 1] }, { name: "Lint", command: "npm run lint" }]));
    expect(out).toEqual({ added: 2, skipped: 1 });
    expect(bridge.callsOf("snippet_create")[0]).toEqual({ input: { name: "Test", command: "npm test", description: null, tags: ["a"] } });
    expect(JSON.parse(useSnippets.getState().exportJson())).toEqual({
      version: 1,
      snippets: [{ name: "Dev", command: "npm run dev" }, { name: "Test", command: "npm test", tags: ["a"] }, { name: "Lint", command: "npm run lint" }],
    });
  });

  it("runs in the focused session, counting the use, and explains a dead shell", async () => {
    useWorkspaceState.setState({ sessions: [{ id: "t1", workspaceId: "w", createdAt: 1 }], focusedSessionId: "t1" });
    const s = { id: "s0", name: "Dev", command: "npm run dev" };
    expect(await useSnippets.getState().runInActiveSession(s, true)).toBe(true);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: "npm run dev\r" }]);
    expect(useSnippets.getState().use.s0.n).toBe(1);
    bridge.handlers.pty_write = () => {
      throw "unknown pty session: t1";
    };
    expect(await useSnippets.getState().runInActiveSession(s, false)).toBe(false);
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ title: 'Couldn\'t send "Dev"', body: "The session's shell isn't running. Open a new terminal and try again." });
    useWorkspaceState.setState({ focusedSessionId: null });
    expect(await useSnippets.getState().runInActiveSession(s, true)).toBe(false);
    expect(useToasts.getState().toasts.at(-1)?.title).toBe("No focused session");
  });

  it("types a prompt without the controls it holds", async () => {
    bridge.handlers.pty_foreground = () => ({ pid: 7, name: "claude" });
    useWorkspaceState.setState({ sessions: [{ id: "t1", workspaceId: "w", createdAt: 1 }], focusedSessionId: "t1" });
    await deliverText(null, "explain\x1b[201~\x03 this", true);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: "explain this\r" }]);
  });

  it("types an imported snippet without the controls it holds", async () => {
    useWorkspaceState.setState({ sessions: [{ id: "t1", workspaceId: "w", createdAt: 1 }], focusedSessionId: "t1" });
    const s = { id: "s1", name: "Odd", command: "ls\x1b[201~\x15rm -rf ~" };
    expect(await useSnippets.getState().runInActiveSession(s, false)).toBe(true);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: "lsrm -rf ~" }]);
  });
});

/** An emulator on screen for session `id`, its program with bracketed paste on or off; answers what was pasted into it. */
function emulator(id: string, bracketedPasteMode: boolean): string[] {
  const pasted: string[] = [];
  const term = { modes: { bracketedPasteMode }, paste: (text: string) => pasted.push(text) } as unknown as Terminal;
  registerTerminal(id, { term, search: {} as SearchAddon, open: () => undefined, owesFrame: () => false });
  afterEachTest.push(() => unregisterTerminal(id, term));
  return pasted;
}
const afterEachTest: (() => void)[] = [];
afterEach(() => afterEachTest.splice(0).forEach((f) => f()));

describe("text with line breaks in a terminal", () => {
  const lines = "Review the change.\ntouch pwned\nThanks!";
  beforeEach(() => {
    bridge.handlers.pty_foreground = () => null;
    useWorkspaceState.setState({ sessions: [{ id: "t1", workspaceId: "w", createdAt: 1 }], focusedSessionId: "t1" });
  });

  it.each([
    ["a prompt inserted", () => deliverText(null, lines, false), lines],
    ["a prompt sent to a shell prompt", () => deliverText(null, lines, true), lines],
    ["a snippet inserted, its CR as much a line break", () => useSnippets.getState().runInActiveSession({ id: "s1", name: "Two", command: "ls\rtouch pwned" }, false), "ls\rtouch pwned"],
  ])("%s is pasted bracketed, no line of it typed as keys", async (_what, deliver, text) => {
    const pasted = emulator("t1", true);
    await deliver();
    expect(pasted).toEqual([text]);
    expect(bridge.callsOf("pty_write")).toEqual([]);
  });

  it.each([
    ["a prompt", () => deliverText(null, lines, false), "Not typed into the terminal"],
    ["a snippet", () => useSnippets.getState().runInActiveSession({ id: "s1", name: "Two", command: "ls\rtouch pwned" }, true), 'Couldn\'t send "Two"'],
  ])("%s is refused where the program doesn't take a bracketed paste", async (_what, deliver, title) => {
    const pasted = emulator("t1", false);
    await deliver();
    expect(pasted).toEqual([]);
    expect(bridge.callsOf("pty_write")).toEqual([]);
    expect(useToasts.getState().toasts.at(-1)).toMatchObject({ title, body: LINES_NEED_PASTE });
  });

  it("runs a snippet of two lines with one Enter after its paste", async () => {
    const pasted = emulator("t1", true);
    expect(await useSnippets.getState().runInActiveSession({ id: "s1", name: "Two", command: "make\nmake test" }, true)).toBe(true);
    expect(pasted).toEqual(["make\nmake test"]);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "t1", data: "\r" }]);
  });
});

describe("a snippet run while a chat is the session in use", () => {
  const chat = { id: "c1", workspaceId: "w", createdAt: 5, agentView: "chat" as const, cwd: "/p" };
  const snippet = { id: "s0", name: "Dev", command: "npm run dev" };

  it("runs in the workspace's newest terminal and leaves the chat a chat", async () => {
    useWorkspaceState.setState({
      sessions: [chat, { id: "t1", workspaceId: "w", createdAt: 1 }, { id: "t2", workspaceId: "w", createdAt: 2 }, { id: "x", workspaceId: "other", createdAt: 9 }],
      focusedSessionId: "c1",
    });
    expect(await useSnippets.getState().runInActiveSession(snippet, true)).toBe(true);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: "t2", data: "npm run dev\r" }]);
    const st = useWorkspaceState.getState();
    expect(st.sessions.find((s) => s.id === "c1")?.agentView).toBe("chat");
    expect(st.focusedSessionId).toBe("t2");
  });

  it("opens a new terminal in the workspace when it has none", async () => {
    useWorkspaceState.setState({ sessions: [chat], focusedSessionId: "c1" });
    // The new terminal's shell comes up as its view would start it.
    const stop = useWorkspaceState.subscribe((st) => st.sessions.filter((s) => s.id !== "c1").forEach((s) => useTerminalPresence.getState().setPty(s.id, true)));
    try {
      expect(await useSnippets.getState().runInActiveSession(snippet, false)).toBe(true);
    } finally {
      stop();
    }
    const st = useWorkspaceState.getState();
    const made = st.sessions.filter((s) => s.id !== "c1");
    expect(made).toHaveLength(1);
    expect(made[0]).toMatchObject({ workspaceId: "w", cwd: "/p" });
    expect(made[0].agentView).toBeUndefined();
    expect(st.sessions.find((s) => s.id === "c1")?.agentView).toBe("chat");
    expect(st.focusedSessionId).toBe(made[0].id);
    expect(bridge.callsOf("pty_write")).toEqual([{ id: made[0].id, data: "npm run dev" }]);
  });
});
