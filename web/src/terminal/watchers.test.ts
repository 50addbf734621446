import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge } from "../test/fakeBridge";
import { ptyBusSessionsHeld, resetPtyBusForTests } from "./ptyBus";
import {
  CommandMarkScanner,
  OutputTail,
  TAIL_FOLD_AT,
  TAIL_FOLD_CHUNKS,
  TAIL_MAX,
  formatDuration,
  installAttentionTracker,
  installOutputWatcher,
  looksLikeWait,
  somethingRunning,
  setAccountLabelSource,
  setChatQuestionSource,
  setFrontSessionSource,
  stripControls,
  takeLines,
  useAttention,
  useTerminalActivity,
  type WatcherEnv,
} from "./watchers";
import { TriggerCooldown, triggerRegex, useTriggers } from "./triggers";
import { OutputChunk } from "./outputChunk";
import { useWorkspaceState } from "../state/workspaceState";
import { useToasts } from "../common/toasts";
import { useTerminalBells, useTerminalMeta } from "../state/terminalStores";

const b64 = (s: string) => btoa(String.fromCharCode(...new TextEncoder().encode(s)));

let bridge: FakeBridge;
let notices: { title: string; body: string | null; priority?: number }[];
let bells: number;
let focused: boolean;
const env: WatcherEnv = {
  now: () => Date.now(),
  windowFocused: () => focused,
  notify: (title, body, priority) => void notices.push({ title, body, priority }),
  bell: () => void bells++,
};
const out = (id: string, text: string) => bridge.emit("pty-data", { id, data: b64(text) });
const flush = () => vi.advanceTimersByTimeAsync(0);

beforeEach(() => {
  vi.useFakeTimers();
  resetPtyBusForTests();
  bridge = installFakeBridge({ pty_ack: () => null, "plugin:window|set_badge_count": () => null });
  notices = [];
  bells = 0;
  focused = false;
  useTriggers.setState({ triggers: [] });
  useAttention.setState({ waiting: {}, tails: {}, finished: {}, failed: {} });
  useToasts.getState().clear();
  useWorkspaceState.setState({
    workspaces: [{ id: "w1", name: "api", agent: "claude", color: "#fff", created_at: 0 }, { id: "w2", name: "web", agent: "claude", color: "#fff", created_at: 0 }],
    sessions: [
      { id: "s1", workspaceId: "w1", createdAt: 1 },
      { id: "s2", workspaceId: "w1", createdAt: 2 },
      { id: "s3", workspaceId: "w2", createdAt: 3 },
    ],
    focusedWorkspaceId: "w2",
    focusedSessionId: "s3",
  });
});
afterEach(() => {
  vi.useRealTimers();
  delete window.__CALDROW__;
});

describe("command marks", () => {
  it("finds marks split across chunks", () => {
    const s = new CommandMarkScanner();
    expect(s.scan("out\x1b]13")).toEqual([]);
    expect(s.scan("3;C\x07more")).toEqual([{ kind: "C" }]);
    expect(s.scan("\x1b]133;D;2\x1b\\")).toEqual([{ kind: "D", code: 2 }]);
    expect(s.scan("\x1b]133;D")).toEqual([]);
    expect(s.scan("\x07")).toEqual([{ kind: "D", code: 0 }]);
    // Output with no mark in it may still end with the start of one.
    expect(s.scan("plain \x1b[1mtext\x1b")).toEqual([]);
    expect(s.scan("]133;A\x07")).toEqual([{ kind: "A" }]);
    expect(s.scan("plain\x1b]1")).toEqual([]);
    expect(s.scan("33;B\x1b\\")).toEqual([{ kind: "B" }]);
  });

  it.each([
    [20_000, 2, "✗ (exit 2) Command done · 20s"],
    [75_000, 0, "✓ Command done · 1m 15s"],
  ])("announces a %i ms command with code %i in the background", async (ms, code, title) => {
    const off = installOutputWatcher(env);
    await flush();
    out("s1", "\x1b]133;C\x07");
    expect(useTerminalActivity.getState().running.s1).toBe(true);
    vi.advanceTimersByTime(ms);
    out("s1", code ? `\x1b]133;D;${code}\x07` : "\x1b]133;D\x07");
    expect(notices).toEqual([{ title, body: "[api]", priority: undefined }]);
    expect(useTerminalActivity.getState().running.s1).toBe(false);
    off();
  });

  it("decodes no text of plain output while no trigger wants its lines, yet still finds a mark cut between chunks", async () => {
    const offWatcher = installOutputWatcher(env);
    const offTracker = installAttentionTracker(env);
    await flush();
    const decoded = vi.spyOn(OutputChunk.prototype, "text", "get");
    try {
      for (let i = 0; i < 20; i++) out("s1", `line ${i} of plain output é\r\n`.repeat(100) + (i === 19 ? "half a mark \x1b]13" : ""));
      expect(decoded).not.toHaveBeenCalled();
      out("s1", "3;C\x07\r\n");
      expect(useTerminalActivity.getState().running).toMatchObject({ s1: true });
    } finally {
      decoded.mockRestore();
      offTracker();
      offWatcher();
    }
  });

  it("stops counting a command as running when its shell ends without the closing mark", async () => {
    const off = installOutputWatcher(env);
    await flush();
    out("s1", "\x1b]133;C\x07");
    out("s2", "\x1b]133;C\x07");
    bridge.emit("pty-exit", { id: "s1", code: 1 });
    expect(useTerminalActivity.getState().running).toMatchObject({ s1: false, s2: true });
    vi.advanceTimersByTime(20_000);
    // The ended command is not announced later by a stray closing mark either.
    out("s1", "\x1b]133;D;0\x07");
    expect(notices).toEqual([]);
    off();
  });

  it("tells of a bell away from the window, once per session in ten seconds", async () => {
    const off = installOutputWatcher(env);
    await flush();
    useTerminalBells.getState().ring("s1");
    vi.advanceTimersByTime(5_000);
    useTerminalBells.getState().ring("s1");
    useTerminalBells.getState().ring("s3");
    expect(notices).toEqual([
      { title: "🔔 api", body: "A session rang the bell.", priority: undefined },
      { title: "🔔 web", body: "A session rang the bell.", priority: undefined },
    ]);
    vi.advanceTimersByTime(5_000);
    useTerminalBells.getState().ring("s1");
    expect(notices).toHaveLength(3);
    focused = true;
    vi.advanceTimersByTime(10_000);
    useTerminalBells.getState().ring("s1");
    expect(notices).toHaveLength(3);
    off();
  });

  it("keeps quiet about short commands", async () => {
    const off = installOutputWatcher(env);
    await flush();
    out("s1", "\x1b]133;C\x07");
    vi.advanceTimersByTime(14_000);
    out("s1", "\x1b]133;D;0\x07");
    expect(notices).toEqual([]);
    expect(formatDuration(3_000)).toBe("3s");
    off();
  });
});

describe("closed sessions", () => {
  it("leave nothing behind after many rounds of workspaces made, used and deleted", async () => {
    bridge.handlers.pty_kill = () => null;
    bridge.handlers.workspace_delete = () => ({ trashed: true });
    bridge.handlers.plugin_sync_request = () => null;
    const watcher = installOutputWatcher(env);
    const tracker = installAttentionTracker(env);
    await flush();
    const ROUNDS = 10;
    for (let r = 0; r < ROUNDS; r++) {
      const w = `round-w${r}`;
      const [a, b] = [`round-${r}-a`, `round-${r}-b`];
      useWorkspaceState.setState((st) => ({
        workspaces: [...st.workspaces, { id: w, name: `round ${r}`, agent: "shell", color: "#fff", created_at: 0 }],
        sessions: [...st.sessions, { id: a, workspaceId: w, createdAt: 10 + r }, { id: b, workspaceId: w, createdAt: 20 + r }],
      }));
      for (const id of [a, b]) out(id, "\x1b]133;C\x07building…\r\nContinue? [y/N] ");
      useTerminalBells.getState().ring(a);
      useTerminalMeta.getState().setTitle(b, "make");
      vi.advanceTimersByTime(3_000);
      // One terminal closed, then its shell's last words and its end.
      useWorkspaceState.getState().closeSession(b);
      out(b, "\x1b]133;D;0\x07exit\r\n");
      bridge.emit("pty-exit", { id: b, code: 0 });
      // The workspace deleted with the other still running.
      await useWorkspaceState.getState().deleteWorkspace(w);
      out(a, "hangup\r\n");
      bridge.emit("pty-exit", { id: a, code: null });
      vi.advanceTimersByTime(3_000);
    }
    vi.advanceTimersByTime(30_000);
    const gone = (map: Record<string, unknown>) => Object.keys(map).filter((id) => id.startsWith("round-"));
    const activity = useTerminalActivity.getState();
    const attention = useAttention.getState();
    const meta = useTerminalMeta.getState();
    expect({
      watcher: watcher.tracked(),
      tracker: tracker.tracked(),
      bus: ptyBusSessionsHeld(),
      stores: [
        activity.buckets, activity.running, activity.chatWorking,
        attention.waiting, attention.tails, attention.finished, attention.failed,
        meta.lastExit, meta.title, useTerminalBells.getState().lastBell,
      ].flatMap(gone),
    }).toEqual({ watcher: 0, tracker: 0, bus: 0, stores: [] });
    tracker();
    watcher();
  });
});

describe("activity", () => {
  it("ages recorded output out, and an idle tick wakes no subscriber", () => {
    useTerminalActivity.setState({ buckets: {} });
    let notified = 0;
    const off = useTerminalActivity.subscribe(() => void notified++);
    useTerminalActivity.getState().tick();
    expect(notified).toBe(0);
    useTerminalActivity.getState().recordBytes("a1", 10);
    for (let i = 0; i < 60 && "a1" in useTerminalActivity.getState().buckets; i++) useTerminalActivity.getState().tick();
    expect(useTerminalActivity.getState().buckets).toEqual({});
    notified = 0;
    useTerminalActivity.getState().tick();
    expect(notified).toBe(0);
    off();
  });

  it("counts output a second at a time while there is any, and keeps no timer once it has aged out", async () => {
    useTerminalActivity.setState({ buckets: {}, running: {} });
    const off = installOutputWatcher(env);
    await flush();
    expect(vi.getTimerCount()).toBe(0);
    out("s1", "12345");
    out("s1", "678");
    vi.advanceTimersByTime(1_000);
    // The second's count goes in, then the buckets move on a second.
    expect(useTerminalActivity.getState().buckets.s1).toEqual([...new Array(18).fill(0), 8, 0]);
    out("s2", "ab");
    vi.advanceTimersByTime(1_000);
    expect(useTerminalActivity.getState().buckets.s1.slice(-3)).toEqual([8, 0, 0]);
    expect(useTerminalActivity.getState().buckets.s2.slice(-2)).toEqual([2, 0]);
    expect(somethingRunning("s1")).toBe(true);
    vi.advanceTimersByTime(20_000);
    expect(useTerminalActivity.getState().buckets).toEqual({});
    expect(somethingRunning("s1")).toBe(false);
    expect(vi.getTimerCount()).toBe(0);
    // Output after the quiet spell is counted again.
    out("s1", "xyz");
    vi.advanceTimersByTime(1_000);
    expect(useTerminalActivity.getState().buckets.s1.slice(-2)).toEqual([3, 0]);
    off();
    expect(vi.getTimerCount()).toBe(0);
  });
});

describe("triggers", () => {
  it("matches clean lines case-insensitively, once per cooldown", async () => {
    useTriggers.getState().create({ pattern: "error|failed", action: "notify" });
    const off = installOutputWatcher(env);
    await flush();
    out("s1", "\x1b[31merror\x1b[0m-free\n".replace("error", "\x1b]0;error\x07"));
    expect(notices).toEqual([]);
    for (let i = 0; i < 10; i++) out("s1", "Build FAILED\n");
    expect(notices).toEqual([{ title: "Trigger · error|failed", body: "[api] Build FAILED", priority: undefined }]);
    vi.advanceTimersByTime(4_000);
    out("s1", "partial fail");
    out("s1", "ed again\n");
    expect(notices).toHaveLength(2);
    off();
  });

  it("sees the whole line when a trigger is turned on in the middle of it", async () => {
    const off = installOutputWatcher(env);
    await flush();
    out("s1", "line before\nBuild FAI");
    useTriggers.getState().create({ pattern: "failed", action: "notify" });
    out("s1", "LED\n");
    expect(notices).toEqual([{ title: "Trigger · failed", body: "[api] Build FAILED", priority: undefined }]);
    off();
  });

  it("shows the notice in the window while it has the focus, and rings bells", async () => {
    focused = true;
    useTriggers.getState().create({ pattern: "done", action: "notify", label: "Build done" });
    useTriggers.getState().create({ pattern: "ding", action: "bell" });
    const off = installOutputWatcher(env);
    await flush();
    out("s3", "all done\nding\n");
    expect(notices).toEqual([]);
    expect(useToasts.getState().toasts.map((t) => [t.title, t.body])).toEqual([["Trigger · Build done", "[web] all done"]]);
    expect(bells).toBe(1);
    off();
  });

  it("compiles patterns safely and keeps cooldowns per session", () => {
    expect(triggerRegex({ pattern: "(", flags: "i" })).toBeNull();
    expect(triggerRegex({ pattern: "x", flags: "g" })?.flags).toBe("i");
    const c = new TriggerCooldown();
    const t = { pattern: "x", action: "bell" as const };
    expect(c.allow("a", t, 0)).toBe(true);
    expect(c.allow("b", t, 0)).toBe(true);
    expect(c.allow("a", t, 3_999)).toBe(false);
    expect(c.allow("a", t, 4_000)).toBe(true);
  });

  it("drops damaged stored triggers and trims labels", () => {
    const t = useTriggers.getState().create({ pattern: "x", action: "bell", label: "  " });
    expect(t.label).toBeUndefined();
    useTriggers.getState().update(t.id, { label: " Name " });
    expect(useTriggers.getState().triggers[0].label).toBe("Name");
    useTriggers.getState().update(t.id, { pattern: "y" });
    expect(useTriggers.getState().triggers[0]).toMatchObject({ label: "Name", pattern: "y" });
  });
});

describe("attention", () => {
  it.each([
    ["Do you want to proceed? (y/n)", true],
    ["❯ 1. Yes\n  2. No", true],
    ["Press Enter to continue", true],
    ["Overwrite file.txt?", true],
    ["$ ls\nfile.txt", false],
    ["compiling... 40%", false],
  ])("%j looks like a wait: %s", (tail, wait) => expect(looksLikeWait(tail)).toBe(wait));

  it("marks a quiet waiting background session, badges its workspace once and notifies once a minute", async () => {
    const off = installAttentionTracker(env);
    await flush();
    out("s1", "Do you want to proceed? (y/n) ");
    out("s2", "Overwrite it?");
    vi.advanceTimersByTime(1_000);
    expect(useAttention.getState().waiting).toEqual({});
    vi.advanceTimersByTime(1_000);
    expect(Object.keys(useAttention.getState().waiting).sort()).toEqual(["s1", "s2"]);
    expect(bridge.callsOf("plugin:window|set_badge_count")).toEqual([{ count: 1 }]);
    // A tail the question summariser reads gets its summary as the title; any other, the plain nudge.
    expect(notices.map((n) => n.title)).toEqual(["⏳ api needs your input", "⏳ Asks: Overwrite it?"]);
    expect(notices[0]).toMatchObject({ body: "api\nDo you want to proceed? (y/n)", priority: 4 });
    expect(notices[1]).toMatchObject({ body: "api", priority: 4 });
    out("s1", "y\n");
    expect(useAttention.getState().waiting.s1).toBeUndefined();
    out("s1", "Do you want to proceed? (y/n)");
    vi.advanceTimersByTime(3_000);
    expect(useAttention.getState().waiting.s1).toBeDefined();
    expect(notices).toHaveLength(2);
    off();
    expect(bridge.callsOf("plugin:window|set_badge_count").at(-1)).toEqual({ count: null });
  });

  it("names the workspace's account beside a summarised question", async () => {
    setAccountLabelSource((id) => (id === "w1" ? "dev@example.com" : null));
    const off = installAttentionTracker(env);
    await flush();
    out("s1", "Bash command\n  rm -rf build\nDo you want to proceed?\n❯ 1. Yes\n  2. No");
    vi.advanceTimersByTime(2_000);
    expect(notices).toEqual([{ title: "⏳ Allow Bash: rm -rf build?", body: "api · dev@example.com", priority: 4 }]);
    off();
    setAccountLabelSource(() => null);
  });

  it("marks a wait again when its session, looked at and left without a reply, still shows it", async () => {
    focused = true;
    const off = installAttentionTracker(env);
    await flush();
    out("s1", "Do you want to proceed? (y/n) ");
    vi.advanceTimersByTime(2_000);
    expect(useAttention.getState().waiting.s1).toBeDefined();
    useWorkspaceState.setState({ focusedWorkspaceId: "w1", focusedSessionId: "s1" });
    expect(useAttention.getState().waiting.s1).toBeUndefined();
    vi.advanceTimersByTime(3_000);
    expect(useAttention.getState().waiting.s1).toBeUndefined();
    useWorkspaceState.setState({ focusedWorkspaceId: "w2", focusedSessionId: "s3" });
    vi.advanceTimersByTime(1_000);
    expect(useAttention.getState().waiting.s1).toBeDefined();
    // A reply changes the tail: what shows now is judged afresh.
    out("s1", "y\nbuilt 1\nbuilt 2\nbuilt 3\nDone.\n$ ");
    vi.advanceTimersByTime(3_000);
    expect(useAttention.getState().waiting.s1).toBeUndefined();
    off();
  });

  // The tracker sleeps once nothing it would find can change with time alone; each of these, coming
  // while it sleeps, must still give the mark, notice or badge a ticking tracker gives within a second.
  describe("while its tick sleeps", () => {
    let questions: Record<string, string>;
    let questionsChanged = () => {};
    const askedIn = (id: string, label: string) => {
      questions[id] = label;
      questionsChanged();
    };
    beforeEach(() => {
      questions = {};
      setChatQuestionSource(
        (id) => questions[id] ?? null,
        (changed) => {
          questionsChanged = changed;
          return () => (questionsChanged = () => {});
        },
      );
    });
    afterEach(() => setChatQuestionSource(() => null));

    const asleep = async (setup: () => void) => {
      const off = installAttentionTracker(env);
      await flush();
      setup();
      await vi.advanceTimersByTimeAsync(3_000);
      expect(vi.getTimerCount()).toBe(0);
      return off;
    };

    it("wakes for a wait the focused session shows once the window loses the focus, and tells the desktop", async () => {
      focused = true;
      const off = await asleep(() => out("s3", "Continue? [y/N]"));
      expect(useAttention.getState().waiting).toEqual({});
      focused = false;
      window.dispatchEvent(new Event("blur"));
      await vi.advanceTimersByTimeAsync(1_000);
      expect(Object.keys(useAttention.getState().waiting)).toEqual(["s3"]);
      expect(notices.map((n) => n.title)).toEqual(["⏳ web needs your input"]);
      expect(bridge.callsOf("plugin:window|set_badge_count")).toEqual([{ count: 1 }]);
      off();
    });

    it("wakes for a chat's new question and marks it, but not while its session is in front", async () => {
      focused = true;
      const off = await asleep(() => out("s1", "$ "));
      askedIn("s3", "Run make");
      askedIn("s2", "Edit main.c");
      await vi.advanceTimersByTimeAsync(1_000);
      expect(useAttention.getState().waiting).toEqual({ s2: expect.any(Number) });
      expect(useAttention.getState().tails.s2).toBe("Edit main.c");
      await vi.advanceTimersByTimeAsync(3_000);
      expect(vi.getTimerCount()).toBe(0);
      useWorkspaceState.setState({ focusedWorkspaceId: "w1", focusedSessionId: "s1" });
      await vi.advanceTimersByTimeAsync(1_000);
      expect(Object.keys(useAttention.getState().waiting).sort()).toEqual(["s2", "s3"]);
      expect(bridge.callsOf("plugin:window|set_badge_count").at(-1)).toEqual({ count: 2 });
      off();
    });

    it("wakes to clear the front session's finished and failed marks", async () => {
      focused = true;
      const off = await asleep(() => out("s3", "$ "));
      useAttention.getState().markFinished("s3");
      useAttention.getState().markFailed("s1");
      await vi.advanceTimersByTimeAsync(1_000);
      expect(useAttention.getState().finished).toEqual({});
      expect(useAttention.getState().failed).toEqual({ s1: true });
      off();
    });

    it("counts the focused session as in front only while the shell says it is on screen", async () => {
      focused = true;
      let onScreen = true;
      let changed = () => {};
      const undo = setFrontSessionSource(
        () => (onScreen ? "s3" : null),
        (wake) => ((changed = wake), () => (changed = () => {})),
      );
      const off = await asleep(() => out("s1", "$ "));
      askedIn("s3", "Run make");
      useAttention.getState().markFinished("s3");
      await vi.advanceTimersByTimeAsync(3_000);
      expect(useAttention.getState().waiting).toEqual({});
      expect(vi.getTimerCount()).toBe(0);
      // Home, Settings or the Library comes to the front: the question waits, the new mark stays.
      onScreen = false;
      changed();
      useAttention.getState().markFailed("s3");
      await vi.advanceTimersByTimeAsync(1_000);
      expect(Object.keys(useAttention.getState().waiting)).toEqual(["s3"]);
      expect(useAttention.getState().failed).toEqual({ s3: true });
      expect(bridge.callsOf("plugin:window|set_badge_count").at(-1)).toEqual({ count: 1 });
      off();
      undo();
    });

    it("wakes when sessions close and takes their workspace off the badge", async () => {
      const off = await asleep(() => out("s1", "Do you want to proceed? (y/n) "));
      expect(bridge.callsOf("plugin:window|set_badge_count")).toEqual([{ count: 1 }]);
      useWorkspaceState.setState((st) => ({ sessions: st.sessions.filter((x) => x.workspaceId !== "w1") }));
      await vi.advanceTimersByTimeAsync(1_000);
      expect(bridge.callsOf("plugin:window|set_badge_count").at(-1)).toEqual({ count: null });
      off();
    });

    it("wakes for output, judging it only once it has been quiet", async () => {
      const off = await asleep(() => out("s1", "$ "));
      out("s1", "make\nOverwrite build/app?");
      await vi.advanceTimersByTimeAsync(1_000);
      expect(useAttention.getState().waiting).toEqual({});
      await vi.advanceTimersByTimeAsync(1_000);
      expect(Object.keys(useAttention.getState().waiting)).toEqual(["s1"]);
      expect(notices).toHaveLength(1);
      off();
    });
  });

  it("leaves the focused session alone while the window has the focus", async () => {
    focused = true;
    const off = installAttentionTracker(env);
    await flush();
    out("s3", "Continue? [y/N]");
    vi.advanceTimersByTime(3_000);
    expect(useAttention.getState().waiting).toEqual({});
    off();
  });
});

it("takes complete lines and bounds its buffer", () => {
  expect(takeLines("par", "tial\n\nnext")).toEqual({ buffer: "next", lines: ["partial"] });
  expect(takeLines("", "x".repeat(20_000)).buffer).toHaveLength(8_192);
});

it.each([
  ["par", "tial\n\nnext"],
  ["", "no line end"],
  ["abc", "\n"],
  ["", "x".repeat(20_000)],
  ["y".repeat(9_000), "z\n".repeat(5_000) + "rest"],
  ["", "a\n" + "x".repeat(20_000)],
  ["y".repeat(10_000), "\n" + "x".repeat(9_000)],
  ["y".repeat(20_000), "\nshort"],
  ["y".repeat(3_000), "\n" + "x".repeat(9_000)],
])("keeps the same line buffer when nobody wants the lines (%#)", (buffer, text) => {
  expect(takeLines(buffer, text, false)).toEqual({ buffer: takeLines(buffer, text).buffer, lines: [] });
});

describe("output tail", () => {
  // What the tail must hold: every chunk cleaned on its own, appended, cut to its end.
  const eager = (chunks: string[]) => chunks.reduce((tail, c) => (tail + stripControls(c.replace(/\r/g, ""))).slice(-TAIL_MAX), "");
  const line = (n: number) => `\x1b[3${n % 7}mline ${n}\x1b[0m of output\r\n`;
  const cases: [string, string[]][] = [
    ["nothing", []],
    ["a short prompt", ["Continue? [y/N] "]],
    ["sequences split between chunks", ["ok\x1b[3", "1mred\x1b]0;ti", "tle\x07 done\r\n"]],
    ["chunks longer than the tail", Array.from({ length: 40 }, (_, i) => line(i).repeat(30))],
    ["more than a fold of output", Array.from({ length: 400 }, (_, i) => line(i).repeat(10))],
    ["a fold of colour codes with little text", Array.from({ length: 200 }, () => "\x1b[38;2;1;2;3m".repeat(400) + "x")],
  ];
  it.each(cases)("reads like the chunks cleaned one by one: %s", (_, chunks) => {
    const tail = new OutputTail();
    for (const c of chunks) tail.push(c);
    expect(tail.text).toBe(eager(chunks));
  });

  // The same chunks as the bus hands them out: bytes, whose text a tail reads only where it needs.
  const asChunks = (chunks: string[]) => chunks.map((c) => OutputChunk.after(undefined, new TextEncoder().encode(c)).chunk);
  const page = (n: number) => Array.from({ length: n }, (_, i) => line(i)).join("");
  const byteCases: [string, string[]][] = [
    ...cases,
    ["a long chunk of coloured lines", [page(900)]],
    // Long enough that the last lines would begin inside the title.
    ["a title over line ends that closes near the end", [page(900) + "\x1b]0;" + "t".repeat(4500) + "\n" + "x".repeat(700) + "\x07 end\r\n"]],
    ["a title over line ends closed by a string terminator", [page(900) + "\x1b]2;" + "t".repeat(4500) + "\n" + "x".repeat(700) + "\x1b\\tail"]],
    ["a title closed before the last lines", [page(900) + "\x1b]0;t\x07" + page(100)]],
    ["a title never closed", [page(900) + "\x1b]0;open\n" + "y".repeat(5000)]],
    ["last lines with too little text", [page(900) + "\x1b[0m".repeat(3000) + "\nz"]],
    ["long lines without a line feed near the end", [page(900) + "w".repeat(9000)]],
  ];
  it.each(byteCases)("reads chunks of bytes like the chunks cleaned one by one: %s", (_, chunks) => {
    const tail = new OutputTail();
    for (const c of asChunks(chunks)) tail.push(c);
    expect(tail.text).toBe(eager(chunks));
  });

  it.each([
    ["coloured lines", page(3000)],
    ["lines after a title over line ends closed by a bell", "\x1b]0;" + "t\n".repeat(3000) + "\x07\n" + page(200)],
    ["lines after a title over line ends closed by a string terminator", "\x1b]2;" + "t\n".repeat(3000) + "\x1b\\\n" + page(200)],
  ])("decodes only the end of a long chunk whose last lines fill the tail: %s", (_, text) => {
    const [chunk] = asChunks([text]);
    const whole = vi.spyOn(chunk, "text", "get");
    const tail = new OutputTail();
    tail.push(chunk);
    expect(tail.text).toBe(eager([text]));
    expect(whole).not.toHaveBeenCalled();
  });

  it("keeps what it had when read between chunks", () => {
    const chunks = Array.from({ length: 300 }, (_, i) => line(i).repeat(i % 3 === 0 ? 40 : 1));
    const tail = new OutputTail();
    let expected = "";
    chunks.forEach((c, i) => {
      tail.push(c);
      expected = eager([expected, c]);
      if (i % 2 === 0) expect(tail.text).toBe(expected);
    });
    expect(chunks.join("").length).toBeGreaterThan(TAIL_FOLD_AT);
    expect(tail.text).toBe(eager(chunks));
  });

  // A line a second for an hour, never read: far less than a fold of characters.
  it.each([
    ["strings", (i: number) => `\x1b[1mTue Dec 24 22:${i % 60} UTC\x1b[0m\r\n`],
    ["chunks of bytes", (i: number) => asChunks([`Tue Dec 24 22:${i % 60} UTC\r\n`])[0]],
  ] as const)("holds a bounded number of short %s however many come", (_, chunk) => {
    const tail = new OutputTail();
    const chunks = Array.from({ length: 3600 }, (_, i) => chunk(i));
    let most = 0;
    for (const c of chunks) {
      tail.push(c);
      most = Math.max(most, tail.held);
    }
    expect(most).toBeLessThan(TAIL_FOLD_CHUNKS);
    expect(tail.text).toBe(eager(chunks.map((c) => (typeof c === "string" ? c : c.text))));
  });
});
